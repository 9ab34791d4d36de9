#pragma once
#include <chrono>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/model/error.hpp"

// The commands that steer the background engine, and the engine check that
// makes sure an engine of this program's version answers before they need one.
namespace kr::app {

// "ping"; an engine of the same version: done. Another version (or one
// that does not say): "shutdown" it. Then start the own executable with
// "--engine" and probe until one answers or the start deadline passes.
// Errors: "无法获取程序路径: {}", "无法启动后台引擎: {}", "后台引擎启动超时".
kr::core::Result<void> ensure_engine(const CommandServices& services);

// Tells an engine that runs to reload: "ping" with `ping_timeout`, and only
// when it answers "reload"; outcomes are ignored (no engine is started).
void reload_running_engine(const CommandServices& services, std::chrono::milliseconds ping_timeout);

// next_wallpaper, random_wallpaper, engine_pause, engine_status,
// toggle_desktop_icons, update_taskbar_appearance, audio_spectrum,
// engine_quit and ensure_engine.
void register_engine_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
