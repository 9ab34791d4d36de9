#pragma once
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/settings.hpp"
#include "kr/core/store/config_store.hpp"

// The commands that read and change the shared configuration and report
// facts about the installation. Every change is one locked transaction of
// the config store; the engine is told only after the lock is released.
namespace kr::app {

// The end-user agreement (Markdown), built into the program.
std::string_view eula_text();

// One transaction that sets `uiTheme`.
kr::core::StoreResult<kr::core::Config> store_ui_theme(kr::core::UiTheme theme);

// The path of every built-in entry that has one, by id (a later entry with
// the same id wins).
std::map<std::string, std::filesystem::path> collect_builtin_paths(const std::vector<kr::core::WallpaperItem>& items);

// One transaction that points the built-in entries of a fresh read at these
// paths, so that what others saved since the caller's read stays.
kr::core::StoreResult<kr::core::Config> store_builtin_paths(const std::map<std::string, std::filesystem::path>& paths);

// Brings the storage folder of `config` into its initial state (every
// built-in wallpaper present as a package file) and, when that changed a
// built-in entry, stores the entries' new paths. Answers the configuration
// as stored, or `config` with the new paths when storing failed. Never fails.
kr::core::Config with_builtin_packages(kr::core::Config config);

// Removes the entries with these ids and every reference to them from
// assignments, playlists, folders and schedule rules; deletes thumbnails no
// remaining entry uses (only inside the storage folder's thumbs); tells the
// engine when an assignment named one. Error: "保存配置失败: {}".
kr::core::Result<kr::core::Config> remove_wallpapers_from_config(const std::vector<std::string>& ids,
                                                                 const CommandServices& services);

// get_config, save_config, set_ui_theme, remove_wallpaper, remove_wallpapers,
// apply_wallpaper_profile, save_thumbnail_base64, app_info, list_monitors and
// open_wallpaper_dir.
void register_config_commands(CommandTable& table, const CommandServices& services);

}  // namespace kr::app
