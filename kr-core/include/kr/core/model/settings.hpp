/*
 * Holds the program's preferences as one value type, with the enumerations it uses and their JSON
 * names. Reading and writing run through the Describe tables, where each member of Settings has
 * one row. The storage folder is the exception to plain field handling: it is kept as text but
 * passes through a path on its way in and out, by way of a small codec of its own. Separate
 * helpers turn taskbar style names and command arguments into the same enumerations.
 */
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/app_rules.hpp"
#include "kr/core/model/color.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/model/path_text.hpp"

namespace kr::core {

// The enumerations here are matched to JSON by name through the tables below, so their numeric
// values play no part in that mapping.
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
  // The same default as in WallpaperProfile, as are the three taskbar defaults below. They are
  // separate literals, so a change here does not reach the profile.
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
  // No value means no folder was chosen; an empty string is a different state and is kept as one.
  std::optional<std::string> wallpaper_dir;  // the storage folder the user chose, as given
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
  // A percentage in a type that goes up to 255, so a value such as 200 can be stored and code that
  // uses it must allow for that.
  std::uint8_t low_battery_pause_percent = 20;
  bool pause_on_high_cpu = false;
  // Stored whether or not pause_on_high_cpu is set, so switching that off and on again keeps the
  // threshold.
  std::uint8_t high_cpu_threshold = 85;

  // Includes the app rules in their order and the LED settings, so both of those types must stay
  // comparable for this to compile.
  friend bool operator==(const Settings&, const Settings&) = default;
};

Settings default_settings();

// The five names and the alias "blurDark", compared byte for byte.
Result<TaskbarStyle> taskbar_style_from_name(std::string_view name);
// The canonical name ("acrylic" for the alias).
std::string_view taskbar_style_name(TaskbarStyle style);

// Value readers for command arguments (`taskbarStyle`, `theme`).
Result<TaskbarStyle> taskbar_style_from_value(const json::Value& value);
// Reports an unusable value through the Result, so the caller must check it before taking the
// theme.
Result<UiTheme> ui_theme_from_value(const json::Value& value);

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::BatteryMode> {
  static constexpr std::array names{
      enum_name("keep", BatteryMode::keep),
      enum_name("reduce30", BatteryMode::reduce30),
      enum_name("pause", BatteryMode::pause),
  };
};

template <>
struct kr::core::json::Describe<kr::core::TaskbarStyle> {
  // There are six rows for five enumerators, so a row's index is not the enumerator's value:
  // `blur` is enumerator 3 but stands in row 4, after the alias. Look entries up by name or value,
  // not by position.
  static constexpr std::array names{
      enum_name("system", TaskbarStyle::system),   enum_name("transparent", TaskbarStyle::transparent),
      enum_name("acrylic", TaskbarStyle::acrylic), enum_alias("blurDark", TaskbarStyle::acrylic),
      enum_name("blur", TaskbarStyle::blur),       enum_name("solid", TaskbarStyle::solid),
  };
};

template <>
struct kr::core::json::Describe<kr::core::UiTheme> {
  static constexpr std::array names{
      enum_name("dark", UiTheme::dark),
      enum_name("light", UiTheme::light),
      enum_name("eyecare", UiTheme::eyecare),
      enum_name("system", UiTheme::system),
  };
};

template <>
struct kr::core::json::Describe<kr::core::TransitionStyle> {
  static constexpr std::array names{
      enum_name("fade", TransitionStyle::fade),
      enum_name("slide", TransitionStyle::slide),
      enum_name("zoom", TransitionStyle::zoom),
      enum_name("none", TransitionStyle::none),
  };
};

// `wallpaperDir` is kept as the text the user gave (the storage code trims
// it) but follows the rules of a path: read as a "path string", and a
// folder name that is not UTF-8 cannot be written.
namespace kr::core::json {
struct OptionalPathTextCodec {
  static bool read(Reader& in, std::optional<std::string>& out) {
    // Reads into a local first, so a failed read returns before `out` is touched and the caller
    // keeps its earlier value.
    std::optional<std::filesystem::path> p;
    if (!Codec<std::optional<std::filesystem::path>>::read(in, p)) return false;
    // Clears any earlier value, since a JSON null leaves `p` empty and the next line would then
    // assign nothing.
    out.reset();
    // Goes through the UTF-8 helper because path::string() would use the ANSI code page on
    // Windows.
    if (p) out = utf8_from_path(*p);
    return true;
  }
  static bool write(Writer& w, const std::optional<std::string>& v) {
    // Only a missing value becomes null. An empty string is still a value and goes on to
    // write_path.
    if (!v) {
      w.write_null();
      return true;
    }
    // Passes on the writer's result, since a name that cannot be written as UTF-8 makes this fail;
    // ignoring it would hide the failed write.
    return w.write_path(path_from_utf8(*v));
  }
};
}  // namespace kr::core::json

template <>
struct kr::core::json::Describe<kr::core::Settings> {
  using S = Settings;
  static constexpr std::string_view name = "Settings";
  // `wallpaperDir` is the only row that names its own codec. Without it the member would be
  // handled as an ordinary optional string and lose the path rules. A new preference needs a row
  // here, or it will compare but not be saved.
  static constexpr auto fields = std::tuple{
      field("fpsLimit", &S::fps_limit),
      field("audio", &S::audio),
      field("volume", &S::volume),
      field("pauseOnFullscreen", &S::pause_on_fullscreen),
      field("pauseOnMaximized", &S::pause_on_maximized),
      field("battery", &S::battery),
      field("pauseOnBatterySaver", &S::pause_on_battery_saver),
      field("autostart", &S::autostart),
      field("hdr", &S::hdr),
      field("mouseParallax", &S::mouse_parallax),
      field("audioReactive", &S::audio_reactive),
      field("vramBudgetMb", &S::vram_budget_mb),
      field("hideDesktopIcons", &S::hide_desktop_icons),
      field("autoHideIconsSecs", &S::auto_hide_icons_secs),
      field("taskbarStyle", &S::taskbar_style),
      field("taskbarColor", &S::taskbar_color),
      field("taskbarOpacity", &S::taskbar_opacity),
      field("hotkeysEnabled", &S::hotkeys_enabled),
      field("wallpaperDir", &S::wallpaper_dir).with<OptionalPathTextCodec>(),
      field("copyOnImport", &S::copy_on_import),
      field("uiTheme", &S::ui_theme),
      field("appRules", &S::app_rules),
      field("muteWhenOtherAudio", &S::mute_when_other_audio),
      field("pauseOnRemoteSession", &S::pause_on_remote_session),
      field("pausePerMonitor", &S::pause_per_monitor),
      field("transitionStyle", &S::transition_style),
      field("transitionDurationMs", &S::transition_duration_ms),
      field("autoAccentColor", &S::auto_accent_color),
      field("syncWindowsAccent", &S::sync_windows_accent),
      field("ledSync", &S::led_sync),
      field("lowBatteryPausePercent", &S::low_battery_pause_percent),
      field("pauseOnHighCpu", &S::pause_on_high_cpu),
      field("highCpuThreshold", &S::high_cpu_threshold),
  };
};
