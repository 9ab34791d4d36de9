/*
 * Turns two Windows integrations on and off: starting the engine at log-in and acting as the
 * system screen saver. Log-in start lives in three places, a registry value, a separate autostart
 * entry and the saved setting, and they are changed in that order. The screen saver is a copy of
 * the program in the data directory plus three desktop registry values, written after the copy is
 * in place.
 */
#include "kr/app/commands/registration_commands.hpp"

#include <array>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "kr/app/platform/autostart_entry.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/core/store/registry.hpp"

namespace kr::app {

namespace fs = std::filesystem;
using kr::core::fail;
using kr::core::RegistryStore;
using kr::core::RegistryValue;
using kr::core::Result;

namespace {

// Reading, writing and removing share this name. If it changes, a value stored under the old name
// is no longer found or removed.
constexpr std::string_view run_value = "Korvendal";

}  // namespace

// Reports the registry's state, not the saved setting, and does not look at the autostart entry. A
// registry that cannot be read counts as disabled.
bool autostart_enabled() {
  auto value = RegistryStore().get(kr::core::registry_run_key, run_value);
  // Two layers: the outer result fails when the read fails, the inner optional is empty when there
  // is no such value.
  if (!value || !value->has_value()) return false;
  // A value of no data counts as absent; any data counts, whatever program it names.
  const auto* text = std::get_if<std::string>(&**value);
  // The pointer is null when the value holds something other than text, and that counts as
  // enabled.
  return text == nullptr || !text->empty();
}

Result<void> set_autostart(bool enabled, const CommandServices& s) {
  const RegistryStore registry;
  // The store is opened first: one that cannot be read is not overwritten.
  if (auto opened = registry.get(kr::core::registry_run_key, run_value); !opened) {
    return fail(fmt::format("无法打开开机自启注册表项: {}", opened.error().message));
  }
  if (enabled) {
    // The program's path is found before the first write, so a failure here leaves the registry
    // untouched.
    auto exe = s.launcher->own_executable();
    if (!exe) return std::unexpected(exe.error());
    // The quotes keep a path with spaces in one piece: C:\My Apps\k.exe is stored as "C:\My
    // Apps\k.exe" --engine.
    const std::string data = fmt::format("\"{}\" --engine", kr::core::to_valid_utf8(kr::core::utf8_from_path(*exe)));
    if (auto set = registry.set(kr::core::registry_run_key, run_value, RegistryValue(data)); !set) {
      return fail(fmt::format("写入开机自启项失败: {}", set.error().message));
    }
    // The two go together: without the entry nothing starts at log-in, so
    // the value is taken back.
    if (auto entry = write_autostart_entry(*exe); !entry) {
      (void)registry.remove(kr::core::registry_run_key, run_value);
      return fail(fmt::format("写入开机自启项失败: {}", entry.error().message));
    }
  } else {
    (void)registry.remove(kr::core::registry_run_key, run_value);
    // An entry left behind would still start the engine at log-in.
    if (auto entry = remove_autostart_entry(); !entry) {
      return fail(fmt::format("删除开机自启项失败: {}", entry.error().message));
    }
  }
  // Saved last, so an error returned above leaves the stored setting unchanged.
  auto saved = kr::core::update_config_locked([enabled](kr::core::Config& c) { c.settings.autostart = enabled; });
  if (!saved) return fail(fmt::format("保存自启配置失败: {}", kr::core::config_error_display(saved.error())));
  return {};
}

Result<std::string> register_windows_screensaver(bool enable, const CommandServices& s) {
  const fs::path copy = kr::core::data_dir() / "Korvendal.scr";
  (void)kr::core::ensure_data_dirs();
  const RegistryStore registry;
  // The registration goes before the file it names. Both removal results are ignored, so turning
  // the screen saver off when it was not registered still succeeds.
  if (!enable) {
    (void)registry.remove(kr::core::registry_desktop_key, "SCRNSAVE.EXE");
    std::error_code ec;
    fs::remove(copy, ec);
    return std::string("已取消注册 Windows 系统屏保");
  }
  auto exe = s.launcher->own_executable();
  if (!exe) return fail(fmt::format("定位主程序失败: {}", exe.error().message));
  // Copied beside the target, then renamed over it: a running copy keeps
  // its file, and no half-written copy is ever registered.
  const fs::path temp = kr::core::temp_path_for(copy);
  std::error_code ec;
  // Overwriting lets a temporary file left by an interrupted run be replaced.
  fs::copy_file(*exe, temp, fs::copy_options::overwrite_existing, ec);
  // The rename reuses ec and is skipped after a failed copy, so one branch handles both failures.
  if (!ec) fs::rename(temp, copy, ec);
  if (ec) {
    // A second error code keeps the clean-up from overwriting ec, whose message is reported below.
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail(fmt::format("生成系统屏保文件失败: {}", ec.message()));
  }
  const std::string copy_text = kr::core::to_valid_utf8(kr::core::utf8_from_path(copy));
  // Windows keeps these desktop values as text, hence the quoted numbers. The timeout is in
  // seconds: 300 is five minutes.
  const std::array<std::pair<std::string_view, std::string>, 3> values{{
      {"SCRNSAVE.EXE", copy_text},
      {"ScreenSaveActive", "1"},
      {"ScreenSaveTimeOut", "300"},
  }};
  for (const auto& [name, data] : values) {
    // The first failed write ends the loop, so the values after it are not attempted.
    if (auto set = registry.set(kr::core::registry_desktop_key, name, RegistryValue(data)); !set) {
      return fail(fmt::format("写入系统屏保注册表失败: {}", set.error().message));
    }
  }
  return copy_text;
}

void register_registration_commands(CommandTable& table, const CommandServices& s) {
  // The services are captured by copy, because the handler runs after this function and its
  // reference parameter are gone.
  table.add({"set_autostart", CommandMode::sync, {bool_arg("enabled")}, [s](CommandContext& c) -> CommandReply {
               if (auto ok = set_autostart(c.args.get<bool>("enabled"), s); !ok) return fail(ok.error().message);
               return reply_null();
             }});
  table.add(
      {"register_windows_screensaver", CommandMode::sync, {bool_arg("enable")}, [s](CommandContext& c) -> CommandReply {
         auto path = register_windows_screensaver(c.args.get<bool>("enable"), s);
         if (!path) return fail(path.error().message);
         return reply_value(kr::core::json::Value(std::move(*path)));
       }});
}

}  // namespace kr::app
