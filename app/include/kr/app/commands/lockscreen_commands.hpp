#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/app/platform/lock_screen.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"

// The lock-screen picture from a snapshot the page rendered, or from a
// wallpaper's image file or thumbnail.
namespace kr::app {

// The picture a sync sets: a snapshot (decoded and written to the data
// folder's lockscreen.png) wins over a wallpaper; a wallpaper is the given
// id, else the first assignment's, else the library's first item.
kr::core::Result<std::filesystem::path> choose_lockscreen_image(const kr::core::Config& config,
                                                                const std::optional<std::string>& wallpaper_id,
                                                                const std::optional<std::string>& snapshot_data_url);

// The path of the picture set, as text.
kr::core::Result<std::string> sync_lockscreen_wallpaper(const std::optional<std::string>& wallpaper_id,
                                                        const std::optional<std::string>& snapshot_data_url,
                                                        LockScreen& lock_screen);

// sync_lockscreen_wallpaper.
void register_lockscreen_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
