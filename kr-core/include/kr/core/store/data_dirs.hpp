#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/files.hpp"

namespace kr::core {

// The data folder: `Korvendal` in the user's local application-data folder,
// or in the current folder when that cannot be found. Creates nothing.
std::filesystem::path data_dir();
std::filesystem::path logs_dir();
std::filesystem::path crashes_dir();

// Creates the data folder and its thumbs, packages, variants, logs and
// crashes folders, in that order; stops at the first error.
Result<void> ensure_data_dirs();

// Replaces `target` with `bytes` so that readers see the old or the new
// content, never a mix: a temporary file beside it, flushed, renamed over it.
// With owner_only, the new file is readable by its owner alone from the start.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes,
                               platform::FileAccess access = platform::FileAccess::everyone);

// The same for a file the user chose (a save dialog's answer): its folder
// must exist already and is never created.
Result<void> write_chosen_file(const std::filesystem::path& target, std::string_view bytes);

// `path` with ".{pid}.{n}.tmp" appended; n counts every name the process makes.
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Removes the temporary files of `path` (names as temp_path_for makes them)
// whose process no longer runs: what saves killed part way left behind.
// Failures are ignored.
void remove_dead_temp_files(const std::filesystem::path& path);

// Creates `temp` (which must not exist yet), writes `bytes`, flushes and
// closes it; on failure removes it again. A leftover of a crashed process
// that had our process id is replaced, since no live writer can own it.
Result<void> write_temp_file(const std::filesystem::path& temp, std::string_view bytes,
                             platform::FileAccess access = platform::FileAccess::everyone);
// The same with the content written by `fill` into the open file, in as
// many writes as it likes; an error from it fails the write the same way.
using FileFiller = std::function<Result<void>(platform::File& file)>;
Result<void> write_temp_file(const std::filesystem::path& temp, const FileFiller& fill,
                             platform::FileAccess access = platform::FileAccess::everyone);

// Renames `from` over `to`; retries only access-denied failures, 8 attempts
// 20 ms apart, and returns the last error.
Result<void> rename_retrying(const std::filesystem::path& from, const std::filesystem::path& to);

// True when the folder exists or could be created and a new file could be
// created in it. Never fails; a folder it created stays.
bool probe_dir_writable(const std::filesystem::path& dir);

// The running executable's folder, else the current folder, else ".".
std::filesystem::path exe_dir();

// The path without a leading `\\?\`.
std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);

struct StorageDir {
  std::filesystem::path dir;
  bool fell_back = false;  // the folder beside the program was not writable
};

// `wallpapers` beside the program when writable, else in the data folder.
StorageDir default_wallpaper_dir();

// The storage folder in use for the `wallpaperDir` setting: the setting,
// trimmed, when it is given and writable (created when missing), else the
// default. Never fails.
std::filesystem::path wallpaper_storage_dir(const std::optional<std::string>& setting);

// Creates the storage folder and its nine subfolders in their fixed order;
// stops at the first error.
Result<void> ensure_storage_dirs(const std::filesystem::path& dir);

}  // namespace kr::core
