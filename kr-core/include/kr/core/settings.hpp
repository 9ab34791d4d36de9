#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/app_rules.hpp"
#include "kr/core/color.hpp"
#include "kr/core/error.hpp"

namespace kr::core {

enum class BatteryMode : std::uint8_t { keep, reduce30, pause };
// "blurDark" reads as acrylic; the writers write "acrylic".
enum class TaskbarStyle : std::uint8_t { system, transparent, acrylic, blur, solid };
enum class UiTheme : std::uint8_t { dark, light, eyecare, system };
enum class TransitionStyle : std::uint8_t { fade, slide, zoom, none };

// The program's preferences (`Config.settings`). Numbers are stored as read;
// only the config store at load and apply_profile bound volume and
// taskbar_opacity.
struct Settings {
  std::uint32_t fps_limit = 60;
  bool audio = false;
  float volume = 0.5f;
  bool pause_on_fullscreen = true;
  bool pause_on_maximized = false;
  BatteryMode battery = BatteryMode::reduce30;
  bool pause_on_battery_saver = true;
  bool autostart = false;
  bool hdr = false;
  bool mouse_parallax = true;
  bool audio_reactive = true;
  std::uint32_t vram_budget_mb = 512;
  bool hide_desktop_icons = false;
  std::uint32_t auto_hide_icons_secs = 0;
  TaskbarStyle taskbar_style = TaskbarStyle::system;
  std::string taskbar_color = "#1e293b";
  float taskbar_opacity = 0.65f;
  bool hotkeys_enabled = true;
  std::optional<std::string> wallpaper_dir;  // a folder path
  bool copy_on_import = true;
  UiTheme ui_theme = UiTheme::dark;
  std::vector<AppRule> app_rules;
  bool mute_when_other_audio = false;
  bool pause_on_remote_session = true;
  bool pause_per_monitor = true;
  TransitionStyle transition_style = TransitionStyle::fade;
  std::uint32_t transition_duration_ms = 600;
  bool auto_accent_color = false;
  bool sync_windows_accent = false;
  LedSyncConfig led_sync;
  std::uint8_t low_battery_pause_percent = 20;
  bool pause_on_high_cpu = false;
  std::uint8_t high_cpu_threshold = 85;

  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings default_settings();

// The five names and the alias "blurDark", compared byte for byte.
Result<TaskbarStyle> taskbar_style_from_name(std::string_view name);

}  // namespace kr::core
