#pragma once
// What the command bodies reach outside the UI process, gathered so that
// tests can put stand-ins in its place: the engine's control channel, the
// program launcher, the displays, the update sites and the LAN address probe.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/online/lan_push.hpp"
#include "kr/app/online/updater.hpp"
#include "kr/app/platform/launcher.hpp"
#include "kr/app/platform/opener.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/model/error.hpp"
#include "kr/engine/desktop/monitors.hpp"

namespace kr::app {

// One control-channel request: the reply's result, or the failure text.
using EngineRequest = std::function<kr::core::Result<kr::core::json::Value>(
    std::string_view method, kr::core::json::Value params, std::chrono::milliseconds timeout)>;

// The waits of the engine check.
struct EngineStartTimings {
  std::chrono::milliseconds first_probe{800};
  std::chrono::milliseconds old_engine_shutdown{2000};
  std::chrono::milliseconds after_shutdown{350};
  std::chrono::milliseconds start_deadline{3000};
  std::chrono::milliseconds probe_pause{150};
  std::chrono::milliseconds probe{400};
};

struct CommandServices {
  EngineRequest engine;
  std::shared_ptr<Launcher> launcher;
  std::shared_ptr<Opener> opener;  // links and files handed to the desktop
  EngineStartTimings engine_start;
  std::function<std::vector<kr::engine::MonitorInfo>()> monitors;
  online::UpdateSetup update;
  LanPushOptions lan_push;
};

// The real ones: the engine's socket, this system's launcher and displays.
CommandServices default_command_services();

// Every command family's rows. Each family file in commands/ has one
// register_*_commands function, called from here.
CommandTable build_command_table(const CommandServices& services);

}  // namespace kr::app
