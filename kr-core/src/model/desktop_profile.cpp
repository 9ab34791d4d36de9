/*
 * Copies a stored profile, found by id, over the live layout, assignments and settings of the same
 * config. An unknown id returns false before anything is changed.
 */
#include "kr/core/model/desktop_profile.hpp"

#include <algorithm>

namespace kr::core {

bool apply_profile(Config& config, std::string_view profile_id) {
  const auto it = std::find_if(config.profiles.begin(), config.profiles.end(),
                               [&](const WallpaperProfile& p) { return p.id == profile_id; });
  if (it == config.profiles.end()) return false;
  const WallpaperProfile& profile = *it;
  Settings& s = config.settings;
  config.layout = profile.layout;
  config.assignments = profile.assignments;
  s.audio = profile.audio;
  // NaN stays NaN, as std::clamp leaves it.
  s.volume = std::clamp(profile.volume, 0.0f, 1.0f);
  s.hide_desktop_icons = profile.hide_desktop_icons;
  s.taskbar_style = profile.taskbar_style;
  s.taskbar_color = profile.taskbar_color;
  s.taskbar_opacity = std::clamp(profile.taskbar_opacity, 0.0f, 1.0f);
  // A profile without a playlist leaves the schedule's current one running instead of clearing it,
  // so this field can outlive a profile switch.
  if (profile.active_playlist_id) config.schedule.active_playlist_id = profile.active_playlist_id;
  config.active_profile_id = profile.id;
  return true;
}

}  // namespace kr::core
