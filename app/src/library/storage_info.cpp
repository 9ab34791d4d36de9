/*
 * Gathers the folders, sizes and counts of the wallpaper storage in one record. The given
 * configuration decides the current folder, and the default one is worked out beside it, so both
 * can be compared. The storage folders are set up along the way, so the call can change the disk.
 */
#include "kr/app/library/storage_info.hpp"

#include "kr/app/commands/config_commands.hpp"
#include "kr/app/library/media_import.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace fs = std::filesystem;
using kr::core::path_display_text;

namespace {

// Counts by extension among the direct entries, so a folder with a package's name counts too. A
// folder that cannot be opened gives 0.
std::uint64_t count_packages(const fs::path& folder) {
  std::uint64_t count = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (is_package_path(it->path().filename())) ++count;
  }
  return count;
}

}  // namespace

StorageInfo build_storage_info(const kr::core::Config& config) {
  const kr::core::StorageDir fallback = kr::core::default_wallpaper_dir();
  const fs::path current = kr::core::wallpaper_storage_dir(config.settings.wallpaper_dir);
  (void)kr::core::ensure_storage_dirs(current);
  StorageInfo info;
  info.current_dir = path_display_text(current);
  info.default_dir = path_display_text(fallback.dir);
  info.exe_dir = path_display_text(kr::core::exe_dir());
  // A setting of blanks only counts as not set.
  info.is_custom = config.settings.wallpaper_dir && !kr::core::is_blank(*config.settings.wallpaper_dir);
  // Tells about the default folder, even when a custom one is in use.
  info.fell_back_from_exe_dir = fallback.fell_back;
  info.copy_on_import = config.settings.copy_on_import;
  const fs::path builtin = current / kr::core::path_from_utf8(kr::core::kBuiltinFolderName);
  info.builtin_dir = path_display_text(builtin);
  info.media_dir = path_display_text(current / "media");
  info.exports_dir = path_display_text(current / "exports");
  info.snapshots_dir = path_display_text(current / "snapshots");
  info.backups_dir = path_display_text(current / "backups");
  info.studio_dir = path_display_text(current / "studio");
  kr::core::dir_usage(current, 0, info.file_count, info.total_bytes);
  info.builtin_count = count_packages(builtin);
  return info;
}

StorageInfo get_wallpaper_storage_info() {
  // The configuration is read anew on each call.
  return build_storage_info(with_builtin_packages(kr::core::load_config_locked()));
}

}  // namespace kr::app
