#pragma once
#include <optional>
#include <string>

#include "kr/core/model/config.hpp"

namespace kr::app {

// The wallpaper a command acts on: the given id when it is not blank (looked
// up as given), else the first assignment's; when that names no item, the
// library's first item. Null only for an empty library.
const kr::core::WallpaperItem* chosen_wallpaper(const kr::core::Config& config,
                                                const std::optional<std::string>& wallpaper_id);

}  // namespace kr::app
