// The engine check against a scripted engine behind the real control-channel
// server on a real socket, with a launcher that records the start it is
// asked for and may bring a new engine up.
#include "kr/app/commands/engine_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "kr/core/model/version.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "support/fake_services.hpp"
#include "support/ipc_harness.hpp"

namespace kr::app {
namespace {

using namespace std::chrono_literals;
using kr::engine::EngineCommand;
using kr::engine::ipc_result_response;
using kr::engine::IpcResponse;
using kr::engine::test::IpcHarness;
namespace json = kr::core::json;

// What the engine behind the socket does.
enum class Engine { this_version, other_version, no_version, hung, absent };

struct Case {
  const char* what;
  Engine engine;
  bool launch_fails = false;
  bool started_engine_serves = true;  // the launch brings up an engine of this version
  // Expected outcome.
  const char* error = "";         // "" for success
  std::vector<std::string> seen;  // methods the engine behind the socket was sent, in order
  int launches = 0;
};

// Short waits for the cases that run into a deadline; the real ones otherwise.
EngineStartTimings quick_timings() {
  EngineStartTimings t;
  t.first_probe = 300ms;
  t.after_shutdown = 50ms;
  t.start_deadline = 700ms;
  t.probe_pause = 100ms;
  t.probe = 200ms;
  return t;
}

TEST(EngineCheck, AsksStartsAndWaitsAsTheRunningEngineRequires) {
  const Case cases[] = {
      {"same version: one ping, nothing started", Engine::this_version, false, true, "", {"ping"}, 0},
      {"other version: shut down, start, accept the first answer",
       Engine::other_version,
       false,
       true,
       "",
       {"ping", "shutdown", "ping"},
       1},
      {"a ping without a version counts as another version",
       Engine::no_version,
       false,
       true,
       "",
       {"ping", "shutdown", "ping"},
       1},
      {"no engine and the start fails", Engine::absent, true, false, "无法启动后台引擎: Permission denied", {}, 1},
      {"no engine and the started program never serves", Engine::absent, false, false, "后台引擎启动超时", {}, 1},
      {"a hung engine gets no shutdown; the probes time out",
       Engine::hung,
       false,
       false,
       "后台引擎启动超时",
       {"ping"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::atomic<bool> replaced{false};  // the launch brought a new engine of this version
    std::optional<IpcHarness> harness;
    const auto handler = [&, engine = c.engine](const EngineCommand& cmd) -> std::optional<IpcResponse> {
      if (cmd.method != "ping") return ipc_result_response(cmd.id, json::Value());
      Engine now = replaced.load() ? Engine::this_version : engine;
      if (now == Engine::hung) return std::nullopt;
      json::Value result = json::Value::object();
      if (now == Engine::this_version) result["version"] = kr::core::program_version;
      if (now == Engine::other_version) result["version"] = "1.0.0";
      return ipc_result_response(cmd.id, std::move(result));
    };
    harness.emplace(handler);
    if (c.engine == Engine::absent) harness->server.reset();  // nothing listens at the socket

    auto launcher = std::make_shared<testing::RecordingLauncher>();
    if (c.launch_fails) launcher->launch_error = "Permission denied";
    if (c.started_engine_serves) launcher->on_launch = [&] { replaced = true; };
    CommandServices s;
    const auto socket = harness->socket;
    s.engine = [socket](std::string_view method, json::Value params, std::chrono::milliseconds timeout) {
      return kr::engine::send_engine_request(method, std::move(params), timeout, socket);
    };
    s.launcher = launcher;
    const bool waits_out = *c.error != '\0' && !c.launch_fails;
    if (waits_out) s.engine_start = quick_timings();

    const auto started = std::chrono::steady_clock::now();
    auto result = ensure_engine(s);
    const auto took = std::chrono::steady_clock::now() - started;
    if (*c.error == '\0') {
      EXPECT_TRUE(result) << result.error().message;
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message, c.error);
    }
    if (waits_out) {
      EXPECT_GE(took, s.engine_start.start_deadline);
    }
    auto seen = harness->engine.seen();
    // Probes while waiting may repeat; compare the distinct steps.
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    EXPECT_EQ(seen, c.seen);
    const auto launches = launcher->launches();
    ASSERT_EQ(launches.size(), static_cast<std::size_t>(c.launches));
    if (c.launches > 0) {
      EXPECT_EQ(launches.front(), "/opt/korvendal/korvendal --engine");
    }
  }
}

TEST(EngineCheck, WithoutItsOwnPathItStartsNothing) {
  auto launcher = std::make_shared<testing::RecordingLauncher>();
  launcher->exe_error = "No such file or directory";
  testing::ScriptedEngine absent;
  CommandServices s;
  s.engine = absent.request();
  s.launcher = launcher;
  auto result = ensure_engine(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "无法获取程序路径: No such file or directory");
  EXPECT_TRUE(launcher->launches().empty());
  EXPECT_EQ(absent.methods(), (std::vector<std::string>{"ping"}));
  EXPECT_EQ(absent.calls().front().timeout, 800ms);
}

}  // namespace
}  // namespace kr::app
