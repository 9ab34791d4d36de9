#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/model/library.hpp"
#include "kr/engine/image/thumbnail.hpp"

// Files the user picks, drops on the window or keeps in the storage folder
// become library entries: media files (copied into the storage folder's
// media folder when copyOnImport is on), measured and given a thumbnail by
// the media probe on a thread of its own; packages through the package
// reader. Problems with single files are lines of the report; the new
// entries are saved together at the end, merged into a fresh read of
// config.json under the store's locks.
namespace kr::app {

struct ImportReport {
  kr::core::Config config;  // as saved, or freshly loaded when nothing was added
  std::vector<kr::core::WallpaperItem> added;
  std::uint64_t skipped = 0;
  std::vector<std::string> errors;
};

// {"config":…,"added":[…],"skipped":n,"errors":[…]}, compact.
kr::core::Result<std::string> write_import_report(const ImportReport& report);

// The identity of a path for duplicate tests: canonical when it can be
// resolved, else as given; as text without a leading `\\?\`; ASCII-lower-cased
// where the file system folds case.
std::string library_path_key(const std::filesystem::path& path);

// By the extension, ASCII case ignored: mp4 mkv mov wmv avi webm, jpg jpeg
// png bmp jxr webp, htm html.
std::optional<kr::core::WallpaperKind> wallpaper_kind_from_extension(const std::filesystem::path& path);

// A ".krp" file, ASCII case ignored.
bool is_package_path(const std::filesystem::path& path);

using MediaProbeFn = std::function<kr::core::Result<kr::engine::MediaProbe>(const kr::engine::ThumbnailRequest&)>;

struct ImportOptions {
  MediaProbeFn probe = [](const kr::engine::ThumbnailRequest& r) { return kr::engine::make_thumbnail_png(r); };
};

// The body of import_files. Fails only when the final save does:
// "保存壁纸库失败: {}".
kr::core::Result<ImportReport> import_files(const std::vector<std::string>& paths, const ImportOptions& options = {});

// The files of the storage folder, its media folder (one level each, in
// listing order) that are packages or media; the exports folder is left
// out: its packages are the program's own exports of entries it has.
std::vector<std::string> storage_import_candidates(const std::filesystem::path& storage);

// The body of scan_wallpaper_dir: the storage folder's built-in packages
// written when missing, then import_files over its candidates.
kr::core::Result<ImportReport> scan_wallpaper_dir(const ImportOptions& options = {});

}  // namespace kr::app
