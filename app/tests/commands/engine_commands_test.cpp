// The engine commands over a scripted control channel (a function that
// answers each method) and a launcher that records what it would start.
#include "kr/app/commands/engine_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "kr/core/model/version.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"
#include "support/fake_services.hpp"

namespace kr::app {
namespace {

namespace json = kr::core::json;
using testing::call;
using testing::RecordingLauncher;
using testing::ScriptedEngine;

json::Value object(const char* text) { return *json::parse(text); }

class EngineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    engine_.answer_ping();
  }
  Dispatcher& dispatcher() {
    if (!dispatcher_) {
      CommandServices s;
      s.engine = engine_.request();
      s.launcher = launcher_;
      CommandTable table;
      register_engine_commands(table, s);
      dispatcher_ = std::make_unique<Dispatcher>(std::move(table));
    }
    return *dispatcher_;
  }

  kr::testing::TempDir home_;
  ScriptedEngine engine_;
  std::shared_ptr<RecordingLauncher> launcher_ = std::make_shared<RecordingLauncher>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(EngineCommandsTest, PauseReadsItsArgumentsBeforeTheEngineIsAsked) {
  engine_.script["pause"] = object(R"({"paused":true})");
  struct Case {
    const char* args;
    const char* answer;
    const char* sent;  // the "pause" params, or "" when the engine is not asked
  };
  const Case cases[] = {
      {R"({"paused":true,"minutes":1.5})",
       "invalid args `minutes` for command `engine_pause`: invalid type: floating point `1.5`, expected u32", ""},
      {R"({"paused":true,"minutes":-1})",
       "invalid args `minutes` for command `engine_pause`: invalid value: integer `-1`, expected u32", ""},
      {R"({"paused":true,"minutes":4294967296})",
       "invalid args `minutes` for command `engine_pause`: invalid value: integer `4294967296`, expected u32", ""},
      {R"({"minutes":"x"})",
       "invalid args `paused` for command `engine_pause`: command engine_pause missing required key paused", ""},
      {R"({"paused":true,"minutes":null})", "true", R"({"minutes":null,"paused":true})"},
      {R"({"paused":true})", "true", R"({"minutes":null,"paused":true})"},
      {R"({"paused":true,"minutes":30})", "true", R"({"minutes":30,"paused":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const std::size_t before = engine_.calls().size();
    EXPECT_EQ(call(dispatcher(), "engine_pause", c.args).payload, c.answer);
    const auto requests = engine_.calls();
    if (*c.sent == '\0') {
      EXPECT_EQ(requests.size(), before);
    } else {
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests[before].method, "ping");
      EXPECT_EQ(requests[before + 1].method, "pause");
      EXPECT_EQ(requests[before + 1].params, c.sent);
      EXPECT_EQ(requests[before + 1].timeout, std::chrono::milliseconds(2000));
    }
  }
}

TEST_F(EngineCommandsTest, RepliesFallBackWhenTheEngineLeavesValuesOut) {
  engine_.script["pause"] = object(R"({})");
  engine_.script["toggle_icons"] = object(R"({"iconsHidden":"yes"})");
  engine_.script["next"] = object(R"({"anything":1})");
  EXPECT_EQ(call(dispatcher(), "engine_pause", R"({"paused":false})").payload, "false");
  EXPECT_EQ(call(dispatcher(), "toggle_desktop_icons").payload, "false");
  EXPECT_EQ(call(dispatcher(), "next_wallpaper").payload, "null");
  engine_.script["random"] = kr::core::Result<json::Value>(kr::core::fail("引擎正在退出"));
  const auto random = call(dispatcher(), "random_wallpaper");
  EXPECT_FALSE(random.ok);
  EXPECT_EQ(random.payload, "引擎正在退出");
  EXPECT_TRUE(launcher_->launches().empty());
}

}  // namespace
}  // namespace kr::app
