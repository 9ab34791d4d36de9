/*
 * Models a playlist, a saved desktop and a library folder as plain value types, and maps each to
 * JSON. The types refer to library items by id text alone; nothing here checks that an id exists,
 * is unique or is not empty. Each type has a Describe table that pairs JSON keys with member
 * pointers for the JSON codec. A new member therefore needs a row there too, while the defaulted
 * comparison picks it up by itself.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/monitor_layout.hpp"
#include "kr/core/model/settings.hpp"

namespace kr::core {

// A rotation of library items (`Config.playlists`).
struct Playlist {
  std::string id;
  std::string name;
  std::vector<std::string> wallpaper_ids;
  // Whole seconds, so 900 is 15 minutes. The type admits 0, and no lower bound is applied here.
  std::uint64_t interval_secs = 900;
  bool shuffle = false;

  // Compares the id lists element by element, so the same wallpapers in another order make an
  // unequal playlist.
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
  // No value and an empty string are different states and compare unequal.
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

template <>
struct kr::core::json::Describe<kr::core::Playlist> {
  using P = Playlist;
  static constexpr std::string_view name = "Playlist";
  // A tuple rather than an array, because the type of a row depends on the type of the member it
  // points to.
  static constexpr auto fields = std::tuple{
      field("id", &P::id),
      field("name", &P::name),
      field("wallpaperIds", &P::wallpaper_ids),
      field("intervalSecs", &P::interval_secs),
      field("shuffle", &P::shuffle),
  };
};

template <>
struct kr::core::json::Describe<kr::core::WallpaperProfile> {
  using P = WallpaperProfile;
  static constexpr std::string_view name = "WallpaperProfile";
  static constexpr auto fields = std::tuple{
      field("id", &P::id),
      field("name", &P::name),
      field("layout", &P::layout),
      field("assignments", &P::assignments),
      field("audio", &P::audio),
      field("volume", &P::volume),
      field("hideDesktopIcons", &P::hide_desktop_icons),
      field("taskbarStyle", &P::taskbar_style),
      field("taskbarColor", &P::taskbar_color),
      field("taskbarOpacity", &P::taskbar_opacity),
      field("activePlaylistId", &P::active_playlist_id),
      field("createdAt", &P::created_at),
  };
};

template <>
struct kr::core::json::Describe<kr::core::WallpaperFolder> {
  using F = WallpaperFolder;
  static constexpr std::string_view name = "WallpaperFolder";
  static constexpr auto fields = std::tuple{
      field("id", &F::id),
      field("name", &F::name),
      field("color", &F::color),
      field("wallpaperIds", &F::wallpaper_ids),
  };
};
