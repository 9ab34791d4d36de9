#pragma once
#include <string>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/model/error.hpp"

// Registering the program for the current user: the autostart Run value
// (with the session's autostart entry, which is what starts the engine at
// log-in here) and the screensaver copy with its three values, all in the
// registry stand-in of the data folder.
namespace kr::app {

// Whether the Run value "Korvendal" holds data. Never fails: an unreadable
// store counts as not enabled.
bool autostart_enabled();

// Writes or removes the Run value and the autostart entry together, then
// stores `autostart`. Errors: "无法打开开机自启注册表项: {}", the executable
// lookup's own text, "写入开机自启项失败: {}", "删除开机自启项失败: {}",
// "保存自启配置失败: {}".
kr::core::Result<void> set_autostart(bool enabled, const CommandServices& services);

// Enabling: the screensaver copy's path. Disabling: "已取消注册 Windows 系统屏保".
// Errors: "定位主程序失败: {}", "生成系统屏保文件失败: {}", "写入系统屏保注册表失败: {}".
kr::core::Result<std::string> register_windows_screensaver(bool enable, const CommandServices& services);

// set_autostart and register_windows_screensaver.
void register_registration_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
