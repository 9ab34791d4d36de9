#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/library.hpp"
#include "kr/core/model/monitor_layout.hpp"
#include "kr/core/model/profiles.hpp"
#include "kr/core/model/schedule_model.hpp"
#include "kr/core/model/settings.hpp"

namespace kr::core {

// The lowest `version` a load keeps; older documents are raised to it.
inline constexpr std::uint32_t min_config_version = 3;

// The whole persisted document, the root of config.json.
struct Config {
  std::uint32_t version = min_config_version;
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

// Readers of the document: from the bytes of config.json (messages end with
// "at line {} column {}"), and from a command argument.
Result<Config> read_config_json(std::string_view bytes);
Result<Config> config_from_value(const json::Value& value);

// The compact document of command replies.
Result<std::string> write_config_json(const Config& config);
// Writes the member "config" holding the compact document into an open
// object of `w`; false (with the writer's error) when a path is not UTF-8.
bool write_config_field(json::Writer& w, json::Writer::Frame& object, const Config& config);

// Position of a root key (0 for "version" .. 9 for "folders"); none for a
// key the document skips.
std::optional<std::size_t> config_field_index(std::string_view key);

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::Config> {
  using C = Config;
  static constexpr std::string_view name = "Config";
  static constexpr auto fields = std::tuple{
      field("version", &C::version),
      field("wallpapers", &C::wallpapers),
      field("layout", &C::layout),
      field("assignments", &C::assignments),
      field("settings", &C::settings),
      field("playlists", &C::playlists),
      field("schedule", &C::schedule),
      field("profiles", &C::profiles),
      field("activeProfileId", &C::active_profile_id),
      field("folders", &C::folders),
  };
};
