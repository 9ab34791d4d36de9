// The engine commands over a scripted control channel (a function that
// answers each method) and a launcher that records what it would start.
#include "kr/app/commands/engine_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>

#include "kr/core/model/settings.hpp"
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

// Dereferences the parse result unchecked, so the text passed in must be valid JSON.
json::Value object(const char* text) { return *json::parse(text); }

// GoogleTest builds a new fixture for each test, so the data folder, the script, the recorded
// calls and the launches all start afresh. Within one test they accumulate across cases.
class EngineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to be set before a command loads or saves the config, so that the store works in the
    // temporary folder. The final 1 overwrites the value left by an earlier test.
    setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
    engine_.answer_ping();
  }
  // Built on first use and then kept. Tests may go on changing engine_.script and
  // launcher_->launch_error afterwards, and later calls through the same dispatcher see the
  // change.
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
  // Shared between the services and the fixture, so a test can set launch_error or read launches()
  // on the very object the commands use.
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
  // 4294967296 is one above the largest u32, so it is the first integer refused at the top. When
  // `paused` is missing and `minutes` is a string, the answer names `paused`, so that key is
  // checked first. A null and an absent `minutes` are equivalent.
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
    // Calls pile up over the loop, so each case is measured from the count before it.
    const std::size_t before = engine_.calls().size();
    EXPECT_EQ(call(dispatcher(), "engine_pause", c.args).payload, c.answer);
    const auto requests = engine_.calls();
    if (*c.sent == '\0') {
      // Refused arguments cost no request at all, not even the ping.
      EXPECT_EQ(requests.size(), before);
    } else {
      // Fatal on purpose: the indexing below would run past the end if the ping or the pause were
      // missing.
      ASSERT_EQ(requests.size(), before + 2);
      EXPECT_EQ(requests[before].method, "ping");
      EXPECT_EQ(requests[before + 1].method, "pause");
      // The text is compared exactly, so key order counts: `minutes` comes before `paused`, and an
      // omitted `minutes` is sent as an explicit null.
      EXPECT_EQ(requests[before + 1].params, c.sent);
      EXPECT_EQ(requests[before + 1].timeout, std::chrono::milliseconds(2000));
    }
  }
}

TEST_F(EngineCommandsTest, RepliesFallBackWhenTheEngineLeavesValuesOut) {
  engine_.script["pause"] = object(R"({})");
  // A string where a boolean belongs counts as left out, so the answer is false and not an error.
  engine_.script["toggle_icons"] = object(R"({"iconsHidden":"yes"})");
  // The reply to `next` is dropped whatever it holds, and the command answers null.
  engine_.script["next"] = object(R"({"anything":1})");
  EXPECT_EQ(call(dispatcher(), "engine_pause", R"({"paused":false})").payload, "false");
  EXPECT_EQ(call(dispatcher(), "toggle_desktop_icons").payload, "false");
  EXPECT_EQ(call(dispatcher(), "next_wallpaper").payload, "null");
  // The method itself fails here while the ping still succeeds, so the engine's message becomes
  // the answer unchanged and nothing is launched.
  engine_.script["random"] = kr::core::Result<json::Value>(kr::core::fail("引擎正在退出"));
  const auto random = call(dispatcher(), "random_wallpaper");
  EXPECT_FALSE(random.ok);
  EXPECT_EQ(random.payload, "引擎正在退出");
  EXPECT_TRUE(launcher_->launches().empty());
}

TEST_F(EngineCommandsTest, TaskbarLookIsSavedNormalisedAndSentToTheEngine) {
  engine_.script["taskbar"] = json::Value();
  struct Case {
    const char* args;
    const char* colour;
    float opacity;
    kr::core::TaskbarStyle style;
  };
  // Colours are trimmed and given a leading # only if they lack one, so "  1e293b \t" becomes
  // "#1e293b" and an empty text becomes "#". Opacity is clamped to 0..1: 1.5 gives 1 and -0.2
  // gives 0. A style may be a plain name or an object with a null value, and "blurDark" reads as
  // acrylic.
  const Case cases[] = {
      {R"({"style":"blur","color":"  1e293b \t","opacity":1.5})", "#1e293b", 1.0f, kr::core::TaskbarStyle::blur},
      {R"({"style":{"solid":null},"color":"#ABCDEF","opacity":-0.2})", "#ABCDEF", 0.0f, kr::core::TaskbarStyle::solid},
      {R"({"style":"blurDark","color":"","opacity":0.5})", "#", 0.5f, kr::core::TaskbarStyle::acrylic},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = call(dispatcher(), "update_taskbar_appearance", c.args);
    ASSERT_TRUE(answer.ok) << answer.payload;
    // Loaded back from the store, so this checks what was written and not just what was answered.
    const kr::core::Config saved = kr::core::load_config_locked();
    EXPECT_EQ(saved.settings.taskbar_color, c.colour);
    EXPECT_EQ(saved.settings.taskbar_opacity, c.opacity);
    EXPECT_EQ(saved.settings.taskbar_style, c.style);
    // The answer is the whole config, and reading it must give exactly the saved one.
    EXPECT_EQ(kr::core::read_config_json(answer.payload).value(), saved);
    const auto sent = engine_.calls().back();
    EXPECT_EQ(sent.method, "taskbar");
    // Doubled braces are fmt's escape for literal ones. The opacity goes through the JSON writer
    // so that its digits match those in the request, and the style is the canonical name, not the
    // spelling in the arguments.
    EXPECT_EQ(sent.params,
              fmt::format(R"({{"color":"{}","opacity":{},"style":"{}"}})", c.colour,
                          json::write_compact(json::Value(c.opacity)), kr::core::taskbar_style_name(c.style)));
  }
  // rfind with position 0 can match only at the start, so this is a prefix test. {"solid":1} is
  // refused because the style takes no value but null.
  EXPECT_EQ(call(dispatcher(), "update_taskbar_appearance", R"({"style":{"solid":1},"color":"x","opacity":1})")
                .payload.rfind("invalid args `style` for command `update_taskbar_appearance`: ", 0),
            0u);

  // No engine can start: the look is saved and answered all the same.
  engine_.script.clear();
  // With the script empty the ping fails too, and this error makes the attempt to start an engine
  // fail as well.
  launcher_->launch_error = "No such file or directory";
  const auto alone =
      call(dispatcher(), "update_taskbar_appearance", R"({"style":"system","color":"#000000","opacity":0.3})");
  ASSERT_TRUE(alone.ok) << alone.payload;
  EXPECT_EQ(kr::core::load_config_locked().settings.taskbar_color, "#000000");
}

TEST_F(EngineCommandsTest, StatusAndSpectrumReadTheEnginesRecords) {
  // No engine: the status fails with the client's text and starts nothing.
  engine_.script.clear();
  const auto absent = call(dispatcher(), "engine_status");
  EXPECT_FALSE(absent.ok);
  EXPECT_EQ(absent.payload, "无法连接后台引擎: Connection refused");
  // Unlike the status, the spectrum hides the missing engine and answers sixteen silent bands and
  // zero levels.
  EXPECT_EQ(
      call(dispatcher(), "audio_spectrum").payload,
      R"({"bands":[0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0],"bass":0.0,"mid":0.0,"treble":0.0,"peak":0.0})");
  EXPECT_TRUE(launcher_->launches().empty());

  const std::string version = fmt::format(R"("version":"{}")", kr::core::program_version);
  // Only `activeRule`, `audioActive` and `iconsHidden` are left out, and they are answered as
  // null, false and false.
  engine_.script["status"] = object(("{" + version + R"(,"paused":true,"monitors":[]})").c_str());
  const auto sparse = call(dispatcher(), "engine_status");
  ASSERT_TRUE(sparse.ok) << sparse.payload;
  EXPECT_EQ(
      sparse.payload,
      "{" + version + R"(,"paused":true,"activeRule":null,"audioActive":false,"iconsHidden":false,"monitors":[]})");
  // `paused` has no such default: without it the whole status fails to read.
  engine_.script["status"] = object(("{" + version + R"(,"monitors":[]})").c_str());
  EXPECT_EQ(call(dispatcher(), "engine_status").payload, "解析引擎状态失败: missing field `paused`");

  // A level the engine could not write (null) does not read: zeros instead.
  engine_.script["spectrum"] =
      object(R"({"bands":[0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0.25],"bass":0.125,"mid":0,"treble":null,"peak":0.5})");
  // 0.5 occurs in both the first band and the peak, so its absence shows that the good values are
  // discarded along with the bad one.
  EXPECT_EQ(call(dispatcher(), "audio_spectrum").payload.find("0.5"), std::string::npos);
  engine_.script["spectrum"] =
      object(R"({"bands":[0.5,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0.25],"bass":0.125,"mid":0,"treble":0.015625,"peak":0.5})");
  // Whole zeros come back as 0.0 because the levels are floating point. The other values are sums
  // of powers of two, so they survive the round trip digit for digit.
  EXPECT_EQ(
      call(dispatcher(), "audio_spectrum").payload,
      R"({"bands":[0.5,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.25],"bass":0.125,"mid":0.0,"treble":0.015625,"peak":0.5})");
  // The spectrum waits far less than the 2000 ms allowed for a pause.
  EXPECT_EQ(engine_.calls().back().timeout, std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace kr::app
