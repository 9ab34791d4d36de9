#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/library.hpp"
#include "kr/core/monitor_layout.hpp"
#include "kr/core/profiles.hpp"
#include "kr/core/schedule_model.hpp"
#include "kr/core/settings.hpp"

namespace kr::core {

// The whole persisted document, the root of config.json.
struct Config {
  std::uint32_t version = 3;  // a load raises a lower value to 3
  std::vector<WallpaperItem> wallpapers;
  LayoutMode layout = LayoutMode::clone;
  std::vector<Assignment> assignments;
  Settings settings;
  std::vector<Playlist> playlists;
  ScheduleConfig schedule;
  std::vector<WallpaperProfile> profiles;
  std::optional<std::string> active_profile_id;
  std::vector<WallpaperFolder> folders;

  friend bool operator==(const Config&, const Config&) = default;
};

// The document without a file: version 3, empty lists, default settings and
// schedule. The store adds the built-in wallpapers before serving it.
Config default_config();

}  // namespace kr::core
