#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/model/library.hpp"

// The command bodies that move wallpaper packages in and out of the library.
// They run on the blocking-work pool; every error is the user-facing text.
// A body that throws is answered by the dispatcher with its row's failure text.
namespace kr::app {

// export_krp: writes the library entry `wallpaper_id` as a package at
// `out_path` exactly. Reply null on success.
kr::core::Result<void> export_krp(std::string_view wallpaper_id, const std::filesystem::path& out_path);

struct ImportedPackage {
  kr::core::Config config;       // the document as saved
  kr::core::WallpaperItem item;  // the new entry, first in the library
};

// import_krp: checks and unpacks a package into the storage folder and puts
// its entry at the front of the library.
kr::core::Result<ImportedPackage> import_krp(const std::filesystem::path& krp_path);

// The reply of import_krp: [config, item] in the compact form.
kr::core::Result<std::string> import_krp_reply(const ImportedPackage& imported);

// export_krp and import_krp.
void register_package_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
