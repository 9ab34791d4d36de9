#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kr/app/library/storage_info.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"

// Moving the wallpaper library to another storage folder.
namespace kr::app {

struct SetDirResult {
  kr::core::Config config;
  StorageInfo storage;
  std::uint64_t migrated_files = 0;
  std::uint64_t updated_items = 0;
};

// The reply's JSON: {"config", "storage", "migratedFiles", "updatedItems"}.
kr::core::Result<std::string> write_set_dir_result(const SetDirResult& result);

struct MigrationHooks {
  // Called under the config store's locks once the files are moved (tests
  // watch other processes wait there).
  std::function<void()> after_moves;
};

// The body of set_wallpaper_dir: under the store's mutex and file lock for
// the whole call, checks and prepares the new folder (blank or absent
// `new_dir`: the default one), moves the library's sub-folders and top-level
// files there when `migrate_files` (never ".kr_" files, never links), points
// every library path below the old folder at the new one, writes the
// built-in packages there and saves the setting.
//
// A move that fails part way keeps the setting as it was, but saves the
// library paths of every file that did move (their new places), so no entry
// points at a file that is gone; then it fails. Errors are wrapped in
// "保存壁纸存储路径失败: {}".
kr::core::Result<SetDirResult> set_wallpaper_dir(std::optional<std::string> new_dir, bool migrate_files,
                                                 const MigrationHooks& hooks = {});

}  // namespace kr::app
