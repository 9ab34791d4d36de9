#pragma once
// Stand-ins for what command bodies reach: a control channel that answers
// from a script and records each request, and a launcher that records what
// it would start.
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kr/app/commands/command_services.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/model/version.hpp"

namespace kr::app::testing {

struct EngineCall {
  std::string method;
  std::string params;  // compact, keys sorted
  std::chrono::milliseconds timeout;
};

class ScriptedEngine {
 public:
  // Answers by method; a method not in the script fails as an absent engine does.
  std::map<std::string, kr::core::Result<kr::core::json::Value>> script;

  // An engine of this build answering "ping".
  void answer_ping() {
    script["ping"] = *kr::core::json::parse(fmt::format(R"({{"version":"{}"}})", kr::core::program_version));
  }

  EngineRequest request() {
    return [this](std::string_view method, kr::core::json::Value params, std::chrono::milliseconds timeout) {
      std::lock_guard lock(mutex_);
      calls_.push_back(
          {std::string(method), kr::core::json::write_compact(params, kr::core::json::KeyOrder::sorted), timeout});
      auto it = script.find(std::string(method));
      if (it == script.end()) {
        return kr::core::Result<kr::core::json::Value>(kr::core::fail("无法连接后台引擎: Connection refused"));
      }
      return it->second;
    };
  }
  std::vector<EngineCall> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> methods() {
    std::vector<std::string> out;
    for (const EngineCall& c : calls()) out.push_back(c.method);
    return out;
  }

 private:
  std::mutex mutex_;
  std::vector<EngineCall> calls_;
};

class RecordingLauncher final : public Launcher {
 public:
  std::filesystem::path exe = "/opt/korvendal/korvendal";
  std::optional<std::string> exe_error;     // own_executable fails with it
  std::optional<std::string> launch_error;  // launch_detached fails with it
  std::function<void()> on_launch;          // runs after a launch is recorded

  kr::core::Result<std::filesystem::path> own_executable() override {
    if (exe_error) return kr::core::fail(*exe_error);
    return exe;
  }
  kr::core::Result<void> launch_detached(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) override {
    std::string line = program.string();
    for (const std::string& a : args) line += " " + a;
    {
      std::lock_guard lock(mutex_);
      launches_.push_back(line);
    }
    if (launch_error) return kr::core::fail(*launch_error);
    if (on_launch) on_launch();
    return {};
  }
  std::vector<std::string> launches() {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> launches_;
};

}  // namespace kr::app::testing
