#pragma once
#include <vector>

#include "kr/core/model/library.hpp"

namespace kr::core {

struct Config;

// The ten wallpapers that need no media file: seven shaders, then three
// scenes, in their fixed order.
std::vector<WallpaperItem> builtin_wallpapers();

// Appends each built-in whose id is not yet in the library. Existing items,
// built-in or not, are never replaced, so the user's changes survive.
void merge_builtin_wallpapers(Config& config);

}  // namespace kr::core
