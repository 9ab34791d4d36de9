/*
 * Picks one entry from a config: a non-blank requested id comes first, then the first assignment's
 * id, and if that lookup finds nothing, the first wallpaper in the list.
 */
#include "kr/app/commands/chosen_wallpaper.hpp"

#include "kr/core/model/text.hpp"

namespace kr::app {

const kr::core::WallpaperItem* chosen_wallpaper(const kr::core::Config& config,
                                                const std::optional<std::string>& wallpaper_id) {
  std::optional<std::string> id;
  if (wallpaper_id && !kr::core::is_blank(*wallpaper_id)) {
    id = *wallpaper_id;
  } else if (!config.assignments.empty()) {
    id = config.assignments.front().wallpaper_id;
  }
  const kr::core::WallpaperItem* item = id ? kr::core::find_wallpaper(config.wallpapers, *id) : nullptr;
  // Null is left only when the wallpaper list is empty.
  if (item == nullptr && !config.wallpapers.empty()) item = &config.wallpapers.front();
  return item;
}

}  // namespace kr::app
