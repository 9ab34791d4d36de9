#pragma once
#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"

namespace kr::app {

// import_files, scan_wallpaper_dir, check_library_health,
// get_wallpaper_storage_info, set_wallpaper_dir and transcode_variant: the
// media import, the storage-folder scan, the health check, the storage
// report, the move to another storage folder and the lower-resolution video
// copies, each on the blocking-work pool.
void register_library_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
