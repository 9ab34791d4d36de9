#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/monitor_layout.hpp"
#include "kr/core/settings.hpp"

namespace kr::core {

// A rotation of library items (`Config.playlists`).
struct Playlist {
  std::string id;
  std::string name;
  std::vector<std::string> wallpaper_ids;
  std::uint64_t interval_secs = 900;
  bool shuffle = false;

  friend bool operator==(const Playlist&, const Playlist&) = default;
};

// A saved desktop (`Config.profiles`); apply_profile copies it back. Its
// own volume and opacity are kept as read.
struct WallpaperProfile {
  std::string id;
  std::string name;
  LayoutMode layout = LayoutMode::clone;
  std::vector<Assignment> assignments;
  bool audio = false;
  float volume = 0.5f;
  bool hide_desktop_icons = false;
  TaskbarStyle taskbar_style = TaskbarStyle::system;
  std::string taskbar_color = "#1e293b";
  float taskbar_opacity = 0.65f;
  std::optional<std::string> active_playlist_id;
  std::string created_at;

  friend bool operator==(const WallpaperProfile&, const WallpaperProfile&) = default;
};

// A user folder of library items (`Config.folders`).
struct WallpaperFolder {
  std::string id;
  std::string name;
  std::optional<std::string> color;
  std::vector<std::string> wallpaper_ids;

  friend bool operator==(const WallpaperFolder&, const WallpaperFolder&) = default;
};

}  // namespace kr::core
