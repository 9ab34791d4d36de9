#pragma once
#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"

namespace kr::app {

// import_files, scan_wallpaper_dir, check_library_health and
// get_wallpaper_storage_info: the media import, the storage-folder scan, the
// health check and the storage report, each on the blocking-work pool.
void register_library_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
