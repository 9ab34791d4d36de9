/*
 * Turns engine state into a menu model and a chosen menu id back into an action, without touching
 * the engine itself. build_tray_menu and tray_choice_action must agree on the ids: both use the
 * same bases, the same list of pause lengths and the same cap on profiles. The remaining functions
 * work out pause times, supply the hotkey table and shorten the tip text.
 */
#include "kr/engine/tray/tray_menu.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace kr::engine {

namespace {

using Kind = TrayMenuItem::Kind;

TrayMenuItem item(std::uint32_t id, std::string label) { return {Kind::Item, id, std::move(label), {}}; }
TrayMenuItem separator() { return {Kind::Separator, 0, {}, {}}; }

std::string pause_label(const TrayMenuState& state) {
  if (!state.paused) return "暂停壁纸";
  if (!state.timed) return "继续播放";
  // At least one minute is shown, because a pause whose end has just passed may still be on when
  // the menu opens and would otherwise read as 0.
  return fmt::format("继续播放（{} 分钟后自动恢复）", std::max<std::uint32_t>(state.remaining_minutes, 1));
}

constexpr HotkeyBinding hotkeys[] = {
    {Hotkey::NextWallpaper, 'N'}, {Hotkey::RandomWallpaper, 'R'},    {Hotkey::TogglePause, 'P'},
    {Hotkey::ToggleMute, 'M'},    {Hotkey::ToggleDesktopIcons, 'D'},
};

}  // namespace

std::vector<ProfileMenuEntry> profile_menu_entries(const std::vector<kr::core::WallpaperProfile>& profiles) {
  std::vector<ProfileMenuEntry> out;
  out.reserve(profiles.size());
  for (const auto& p : profiles) out.push_back({p.id, p.name});
  return out;
}

// Rounds up to whole minutes: 60,000 ms left gives 1 and 60,001 gives 2. An end in the past gives
// 0 instead of wrapping round, and very long pauses are capped at the largest 32-bit value.
std::uint32_t remaining_pause_minutes(std::uint64_t end_ms, std::uint64_t now_ms) {
  const std::uint64_t left = end_ms > now_ms ? end_ms - now_ms : 0;
  const std::uint64_t minutes = (left + 59'999) / 60'000;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(minutes, UINT32_MAX));
}

// Only whole hours are shown as hours: 120 becomes 2 hours, while 90 stays 90 minutes.
std::string pause_duration_label(std::uint32_t minutes) {
  if (minutes % 60 != 0) return fmt::format("{} 分钟", minutes);
  return fmt::format("{} 小时", minutes / 60);
}

MenuModel build_tray_menu(const TrayMenuState& state) {
  MenuModel menu;
  auto& items = menu.items;
  items.push_back(item(tray_id::open_ui, "打开 Korvendal"));
  items.push_back(item(tray_id::next, "下一张壁纸"));
  items.push_back(item(tray_id::random, "随机换一张"));
  items.push_back(item(tray_id::pause, pause_label(state)));
  TrayMenuItem pause_for{Kind::Submenu, 0, "暂停一段时间", {}};
  for (std::uint32_t m : tray_pause_minutes) {
    // The length is part of the id, and tray_choice_action recovers it by trying each length in
    // the same list.
    pause_for.children.push_back(item(tray_id::pause_for_base + m, pause_duration_label(m)));
  }
  items.push_back(std::move(pause_for));
  items.push_back(item(tray_id::mute, state.muted ? "开启壁纸声音" : "静音壁纸"));
  items.push_back(item(tray_id::icons, state.icons_hidden ? "显示桌面图标" : "隐藏桌面图标"));
  if (!state.profiles.empty()) {
    items.push_back(separator());
    // The id holds the profile's position, so the cap bounds the range of ids the profiles can
    // take up.
    const std::size_t n = std::min(state.profiles.size(), tray_max_profiles);
    for (std::size_t i = 0; i < n; ++i) {
      const ProfileMenuEntry& p = state.profiles[i];
      const bool active = state.active_profile_id && *state.active_profile_id == p.id;
      items.push_back(
          item(tray_id::first_profile + static_cast<std::uint32_t>(i), (active ? "✓ 方案: " : "方案: ") + p.name));
    }
  }
  items.push_back(separator());
  items.push_back(item(tray_id::quit, "退出 Korvendal"));
  return menu;
}

TrayAction tray_choice_action(std::uint32_t id, std::size_t profile_count) {
  using A = TrayAction::Kind;
  if (id == tray_id::open_ui) return {A::LaunchUi};
  if (id == tray_id::quit) return {A::Quit};
  // The items that do what a hotkey does.
  constexpr std::pair<std::uint32_t, Hotkey> as_hotkey[] = {{tray_id::next, Hotkey::NextWallpaper},
                                                            {tray_id::random, Hotkey::RandomWallpaper},
                                                            {tray_id::pause, Hotkey::TogglePause},
                                                            {tray_id::mute, Hotkey::ToggleMute},
                                                            {tray_id::icons, Hotkey::ToggleDesktopIcons}};
  for (const auto& [item, hotkey] : as_hotkey) {
    if (id == item) return {A::Hotkey, hotkey};
  }
  // Only the profiles that were listed can be chosen.
  const std::size_t listed = std::min(profile_count, tray_max_profiles);
  // The lower bound is tested first because the unsigned subtraction would wrap for smaller ids.
  // With three profiles listed, only offsets 0 to 2 are accepted, so the index is valid for the
  // caller's id list.
  if (id >= tray_id::first_profile && id - tray_id::first_profile < listed) {
    return {A::ApplyProfile, {}, id - tray_id::first_profile};
  }
  for (std::uint32_t m : tray_pause_minutes) {
    if (id == tray_id::pause_for_base + m) return {A::PauseFor, {}, 0, m};
  }
  return {};
}

std::uint64_t timed_pause_end_ms(std::uint64_t now_ms, std::uint32_t minutes) {
  // Pauses are limited to one day: 5000 minutes become 1440, which adds 86,400,000 ms.
  return now_ms + static_cast<std::uint64_t>(std::min<std::uint32_t>(minutes, 1440)) * 60'000;
}

std::span<const HotkeyBinding> hotkey_table() { return hotkeys; }

std::string truncate_tip(std::string_view text, std::size_t max_units) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte tells how many bytes the character has; a stray continuation byte is stepped
    // over as a single one.
    const std::size_t len = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A character beyond the basic plane takes a surrogate pair.
    const std::size_t need = len == 4 ? 2 : 1;
    // Stops before a character that doesn't fit or is cut off at the end of the text, so none is
    // split. With a limit of 2, a letter followed by an emoji needs 1 + 2 units, and only the
    // letter is kept.
    if (units + need > max_units || i + len > text.size()) break;
    units += need;
    i += len;
  }
  return std::string(text.substr(0, i));
}

}  // namespace kr::engine
