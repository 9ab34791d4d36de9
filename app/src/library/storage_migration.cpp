/*
 * Moves the wallpaper library to another folder and keeps the stored paths in step with the files.
 * The public entry point does its work inside one update_config_locked callback: it checks the
 * target, moves folders and loose files, rewrites item paths, then records the new setting. A
 * Moves record travels through these steps, so that files which landed under another name are
 * still found when paths are rewritten. Domain errors leave the callback through a captured
 * variable, because the callback itself can only answer save or discard. A separate writer turns
 * the outcome into JSON text.
 */
#include "kr/app/library/storage_migration.hpp"

#include <array>
#include <map>
#include <string_view>

#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/package/package_paths.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace fs = std::filesystem;
using kr::core::Config;
using kr::core::Error;
using kr::core::path_display_text;
using kr::core::Result;
using kr::core::WallpaperItem;

namespace {

// Subfolders of the storage root that are moved as whole trees. A folder missing from this list
// stays in the old root, while item paths that point into it would still be rebased to the new
// one.
constexpr std::array<std::string_view, 8> kMigratedFolders = {"media",     "packages", "studio",   "exports",
                                                              "snapshots", "backups",  "variants", "thumbs"};

// Where moved files are now, keyed by where a plain rebase would put them:
// only files that landed under another name (a collision) differ.
using Renamed = std::map<fs::path, fs::path>;

// What a move has done so far. It is passed by reference rather than returned, so the caller still
// has the renames when the move stops halfway.
struct Moves {
  std::uint64_t files = 0;
  Renamed renamed;
};

// Compares canonical components rather than raw text, so two spellings of one folder count as the
// same and no move is started between them.
bool same_folder(const fs::path& a, const fs::path& b) {
  return kr::core::canonical_components(a) == kr::core::canonical_components(b);
}

void note_renamed(Moves& moves, const fs::path& from, const fs::path& now, const fs::path& old_root,
                  const fs::path& new_root) {
  if (auto planned = kr::core::rebase_path(from, old_root, new_root); planned && *planned != now) {
    moves.renamed[*planned] = now;
  }
}

// Moves what the old folder holds of the library; `moves` keeps what was
// moved even when it fails.
Result<void> move_library_files(const fs::path& old_root, const fs::path& new_root, Moves& moves) {
  std::error_code ec;
  // symlink_status does not follow links, so an old root that is itself a link counts as no
  // directory and nothing is moved. A root that does not exist ends here too, as a success with
  // zero files.
  if (!fs::is_directory(fs::symlink_status(old_root, ec))) return {};
  for (std::string_view name : kMigratedFolders) {
    const fs::path from = old_root / name;
    if (!fs::is_directory(fs::symlink_status(from, ec))) continue;
    auto moved = kr::core::move_dir_tree(from, new_root / name, 0);
    // Stops at the first folder that fails. Renames from the folders already moved stay in
    // `moves`, and the caller needs them to repair paths.
    if (!moved) return std::unexpected(std::move(moved.error()));
    moves.files += moved->files;
    for (const auto& [was, now] : moved->renamed) note_renamed(moves, was, now, old_root, new_root);
  }
  // The folders are done, so what is left are loose files directly under the root. Subfolders
  // outside the list are skipped by the regular-file test below.
  fs::directory_iterator it(old_root, ec);
  if (!ec) {
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e;
      // A link is not the library's file: what it names stays where it is.
      if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
      const fs::path name = it->path().filename();
      // Files whose name starts with ".kr_" stay behind in the old root and are not counted.
      if (kr::core::utf8_from_path(name).starts_with(".kr_")) continue;
      auto now = kr::core::move_file(it->path(), new_root / name);
      if (!now) return std::unexpected(std::move(now.error()));
      ++moves.files;
      note_renamed(moves, it->path(), *now, old_root, new_root);
    }
  }
  std::error_code e;
  // Reached only when no move has failed. The built-in folder is deleted instead of moved, and the
  // error code is ignored so that leftovers do not turn a finished migration into a failure.
  fs::remove_all(old_root / kr::core::path_from_utf8(kr::core::kBuiltinFolderName), e);
  return {};
}

// Applies `rebase` to every path of the item; true when one changed.
template <class Rebase>
bool rebase_item(WallpaperItem& item, const Rebase& rebase) {
  // The callback returns nullopt to leave a path as it is, so `changed` reports real rewrites
  // only. One item can hold many paths and still counts once for the caller.
  bool changed = false;
  auto apply = [&](fs::path& p) {
    if (auto r = rebase(p)) {
      p = std::move(*r);
      changed = true;
    }
  };
  // Scene paths are stored as UTF-8 text, so they are converted to a path for the rebase and back
  // again afterwards. An absent text stays absent.
  auto apply_text = [&](std::optional<std::string>& text) {
    if (!text) return;
    fs::path p = kr::core::path_from_utf8(*text);
    if (auto r = rebase(p)) {
      *text = kr::core::utf8_from_path(*r);
      changed = true;
    }
  };
  apply(item.path);
  if (item.thumbnail) apply(*item.thumbnail);
  for (auto& v : item.variants) apply(v.path);
  if (item.scene) {
    apply_text(item.scene->background_image);
    for (auto& layer : item.scene->layers) apply_text(layer.image_path);
  }
  return changed;
}

// Gives the place where a file of the old root is now, or nullopt when rebase_path has no answer
// for it. The rebase must come first, because `renamed` is keyed by the planned new path and not
// by the old one.
std::optional<fs::path> rebased(const fs::path& p, const fs::path& old_root, const fs::path& new_root,
                                const Renamed& renamed) {
  auto r = kr::core::rebase_path(p, old_root, new_root);
  if (!r) return std::nullopt;
  if (auto it = renamed.find(*r); it != renamed.end()) return it->second;
  return r;
}

std::string wrap(std::string_view text) { return "保存壁纸存储路径失败: " + std::string(text); }

}  // namespace

// Joins JSON texts that are already serialized, so config and storage go in unquoted and
// unescaped. If either cannot be serialized, that error is returned and no partial text is built.
Result<std::string> write_set_dir_result(const SetDirResult& result) {
  auto config = kr::core::write_config_json(result.config);
  if (!config) return std::unexpected(std::move(config.error()));
  auto storage = kr::core::json::to_json_compact(result.storage);
  if (!storage) return std::unexpected(std::move(storage.error()));
  return "{\"config\":" + *config + ",\"storage\":" + *storage +
         ",\"migratedFiles\":" + std::to_string(result.migrated_files) +
         ",\"updatedItems\":" + std::to_string(result.updated_items) + "}";
}

// Switches the storage folder, and moves the files as well when migrate_files is set. No
// directory, or one of white space only, selects the default folder. An error does not always mean
// nothing changed: after a move that stopped halfway, the corrected item paths are saved and the
// error is still returned.
Result<SetDirResult> set_wallpaper_dir(std::optional<std::string> new_dir, bool migrate_files,
                                       const MigrationHooks& hooks) {
  (void)kr::core::ensure_data_dirs();
  if (new_dir) {
    new_dir = std::string(kr::core::trim_white_space(*new_dir));
    if (new_dir->empty()) new_dir.reset();
  }

  SetDirResult result;
  std::optional<Error> failure;
  // Turns true only once the callback runs, which tells a lock that was never taken from a save
  // that failed later.
  bool locked = false;
  auto saved = kr::core::update_config_locked([&](Config& config) {
    locked = true;
    const fs::path old_root = kr::core::wallpaper_storage_dir(config.settings.wallpaper_dir);
    const fs::path new_root = new_dir ? kr::core::path_from_utf8(*new_dir) : kr::core::default_wallpaper_dir().dir;
    // Both target checks run before any file is touched, so discarding the config here leaves the
    // library as it was.
    if (!kr::core::probe_dir_writable(new_root)) {
      failure = Error{"目标目录不可写或无权限: " + path_display_text(new_root)};
      return kr::core::ConfigChange::discard;
    }
    if (auto made = kr::core::ensure_storage_dirs(new_root); !made) {
      failure = Error{"初始化目标壁纸目录失败: " + made.error().message};
      return kr::core::ConfigChange::discard;
    }
    if (!same_folder(old_root, new_root)) {
      Moves moves;
      if (migrate_files) {
        // Refuses nested folders in either direction, such as old D:/w with new D:/w/sub. Moving a
        // tree into itself or into its own parent would mix source and target.
        if (kr::core::path_within(old_root, new_root) || kr::core::path_within(new_root, old_root)) {
          failure = Error{"目标目录不能位于原壁纸目录内部或包含原壁纸目录，请选择独立文件夹"};
          return kr::core::ConfigChange::discard;
        }
        if (auto moved = move_library_files(old_root, new_root, moves); !moved) {
          failure = std::move(moved.error());
          // Only the paths whose file is gone from the old folder follow it.
          for (WallpaperItem& item : config.wallpapers) {
            (void)rebase_item(item, [&](const fs::path& p) -> std::optional<fs::path> {
              std::error_code ec;
              // A path that still exists in the old place keeps its value. The status is taken
              // without following links, so even a dangling link counts as existing.
              if (fs::exists(fs::symlink_status(p, ec))) return std::nullopt;
              auto now = rebased(p, old_root, new_root, moves.renamed);
              // The new place must really hold the file. An item whose file is missing on both
              // sides keeps its old path.
              if (!now || !fs::exists(fs::symlink_status(*now, ec))) return std::nullopt;
              return now;
            });
          }
          // Saves the corrected item paths but not the new folder: wallpaper_dir is assigned only
          // at the end of the callback, so the old root stays the configured one. The captured
          // failure is still reported after the save.
          return kr::core::ConfigChange::save;
        }
        result.migrated_files = moves.files;
      }
      // Runs after the moves and before the paths are rewritten, still inside the config update.
      // The branch for an unchanged folder calls it too, but a failed move returns before reaching
      // it.
      if (hooks.after_moves) hooks.after_moves();
      // Also runs when migrate_files is off. The rename map is then empty, and paths under the old
      // root simply get the new root.
      for (WallpaperItem& item : config.wallpapers) {
        if (rebase_item(item, [&](const fs::path& p) { return rebased(p, old_root, new_root, moves.renamed); })) {
          ++result.updated_items;
        }
      }
    } else if (hooks.after_moves) {
      hooks.after_moves();
    }
    if (auto init = kr::core::init_storage_dir(config.wallpapers, new_root); !init) {
      failure = std::move(init.error());
      return kr::core::ConfigChange::discard;
    }
    // Stores the request itself, not the resolved folder. Choosing the default therefore stays
    // nullopt and is resolved again at each use.
    config.settings.wallpaper_dir = new_dir;
    return kr::core::ConfigChange::save;
  });
  if (!saved) {
    // A lock that could not be taken is told by the system's text alone;
    // only a failed save carries the store's own words.
    std::string text = locked ? kr::core::config_error_display(saved.error()) : saved.error().error.message;
    // Both errors are told when the save fails after a domain failure, with the domain failure
    // first and the save error in brackets.
    if (failure) text = failure->message + " (" + text + ")";
    return std::unexpected(Error{wrap(text)});
  }
  // A successful update can still carry a failure, because a discard or the save after a partial
  // move is not an error to the store.
  if (failure) return std::unexpected(Error{wrap(failure->message)});
  result.config = std::move(*saved);
  result.storage = build_storage_info(result.config);
  return result;
}

}  // namespace kr::app
