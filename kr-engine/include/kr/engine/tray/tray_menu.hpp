#pragma once
// The tray icon's menu, its choices and the global hotkeys, decided here and
// shown by the platform: the menu is built fresh from the engine state each
// time it opens, and a chosen id comes back as an action for the loop.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/profiles.hpp"
#include "kr/engine/runtime/engine_event.hpp"

namespace kr::engine {

// Menu item ids (the values a chosen item reports).
namespace tray_id {
inline constexpr std::uint32_t open_ui = 1001;
inline constexpr std::uint32_t next = 1002;
inline constexpr std::uint32_t pause = 1003;
inline constexpr std::uint32_t mute = 1004;
inline constexpr std::uint32_t quit = 1005;
inline constexpr std::uint32_t random = 1006;
inline constexpr std::uint32_t icons = 1007;
inline constexpr std::uint32_t first_profile = 2000;
inline constexpr std::uint32_t pause_for_base = 3000;  // + minutes
}  // namespace tray_id

// At most this many profiles are listed.
inline constexpr std::size_t tray_max_profiles = 12;
// The timed-pause choices, in minutes.
inline constexpr std::uint32_t tray_pause_minutes[] = {15, 30, 60, 120};
// The icon's tip and the most UTF-16 units of it the tray keeps.
inline constexpr std::string_view tray_tip_text = "Korvendal 动态壁纸";
inline constexpr std::size_t tray_tip_max_units = 127;

// One entry of the menu. Separators and the submenu choose nothing and
// have id 0; a label is plain text (the platform escapes whatever its menus
// would read as markup or mnemonics).
struct TrayMenuItem {
  enum class Kind : std::uint8_t { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::uint32_t id = 0;
  std::string label;
  std::vector<TrayMenuItem> children;  // Submenu only

  bool operator==(const TrayMenuItem&) const = default;
};

struct MenuModel {
  std::vector<TrayMenuItem> items;
  bool operator==(const MenuModel&) const = default;
};

struct ProfileMenuEntry {
  std::string id;
  std::string name;
  bool operator==(const ProfileMenuEntry&) const = default;
};

// What the menu shows, read from the engine state when it opens.
struct TrayMenuState {
  bool paused = false;
  bool timed = false;
  std::uint32_t remaining_minutes = 0;  // only when timed
  bool muted = false;
  bool icons_hidden = false;
  std::vector<ProfileMenuEntry> profiles;
  std::optional<std::string> active_profile_id;
};

// The profiles as (id, name) copies, in list order.
std::vector<ProfileMenuEntry> profile_menu_entries(const std::vector<kr::core::WallpaperProfile>& profiles);

// Whole minutes left until `end_ms`, rounded up (0 once it has passed).
std::uint32_t remaining_pause_minutes(std::uint64_t end_ms, std::uint64_t now_ms);

// "15 分钟", "1 小时": hours when the minutes are a multiple of 60.
std::string pause_duration_label(std::uint32_t minutes);

MenuModel build_tray_menu(const TrayMenuState& state);

// What a chosen id asks of the engine.
struct TrayAction {
  enum class Kind : std::uint8_t {
    Nothing,
    LaunchUi,
    Quit,
    Hotkey,        // what the hotkey `hotkey` does (next, random, pause, mute, icons)
    ApplyProfile,  // profile_index
    PauseFor,      // minutes
  };
  Kind kind = Kind::Nothing;
  Hotkey hotkey{};
  std::size_t profile_index = 0;
  std::uint32_t minutes = 0;
  bool operator==(const TrayAction&) const = default;
};

// The action of a chosen id; profile items count only below `profile_count`.
TrayAction tray_choice_action(std::uint32_t id, std::size_t profile_count);

// A timed pause chosen now lasts at most a day.
std::uint64_t timed_pause_end_ms(std::uint64_t now_ms, std::uint32_t minutes);

// The global hotkeys: Ctrl+Alt with a letter, without auto-repeat.
struct HotkeyBinding {
  Hotkey id;
  char letter;  // upper case; also the key's virtual-key code
};
std::span<const HotkeyBinding> hotkey_table();

// `text` cut to at most `max_units` UTF-16 units, never inside a character.
std::string truncate_tip(std::string_view text, std::size_t max_units = tray_tip_max_units);

}  // namespace kr::engine
