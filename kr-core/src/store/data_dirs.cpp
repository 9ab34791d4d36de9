/*
 * Works out where the program keeps its data and replaces files there without exposing
 * half-written content. A write goes to a temporary file beside the target, is flushed and closed,
 * and is then renamed over it. Temporary names carry the process id and a counter, which keeps
 * writers apart and lets leftovers of dead processes be recognised. Opening, writing and renaming
 * go through platform::files(), which use_files can redirect, while folders are created and files
 * removed directly through std::filesystem. The wallpaper folder is picked by trying to create a
 * file in the candidates.
 */
#include "kr/core/store/data_dirs.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/platform/files.hpp"
#include "kr/core/platform/known_folders.hpp"

namespace kr::core {

namespace fs = std::filesystem;

namespace {

// Null selects the native implementation. The pointer is not owned, so a replacement must outlive
// its use here.
std::atomic<platform::Files*> g_files_override{nullptr};
std::atomic<std::uint64_t> g_temp_counter{1};

Result<void> create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec);
  return {};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// The sub-second part of the wall clock in nanoseconds, in the 100 ns steps
// the probe names have always used; 0 before 1970.
std::uint64_t subsecond_nanos() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // The integer division drops the last two digits: 123456789 becomes 123456700.
  return static_cast<std::uint64_t>(ns % 1'000'000'000) / 100 * 100;
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in `name` when it is a temporary name of the file `base`:
// "<base>.<pid>.<counter>.tmp".
std::optional<std::uint32_t> temp_name_owner(std::string_view name, std::string_view base) {
  // For base "config.json", the name "config.json.412.7.tmp" is cut down to "412.7" and yields
  // 412.
  if (!name.starts_with(base) || !name.ends_with(".tmp")) return std::nullopt;
  name.remove_prefix(base.size());
  name.remove_suffix(4);
  if (!name.starts_with('.')) return std::nullopt;
  name.remove_prefix(1);
  const std::size_t dot = name.find('.');
  // The counter part must be all digits too, so a name with a further dot, such as "412.7.8", is
  // refused.
  if (dot == std::string_view::npos || !all_digits(name.substr(0, dot)) || !all_digits(name.substr(dot + 1))) {
    return std::nullopt;
  }
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + dot, pid);
  // Digits alone are not enough: a number too large for 32 bits fails here and is not taken for a
  // process id.
  if (ec != std::errc() || end != name.data() + dot) return std::nullopt;
  return pid;
}

}  // namespace

namespace platform {

Files& files() {
  Files* replacement = g_files_override.load();
  return replacement != nullptr ? *replacement : native_files();
}

void use_files(Files* replacement) { g_files_override.store(replacement); }

}  // namespace platform

fs::path data_dir() { return platform::local_app_data_dir().value_or(fs::path(".")) / "Korvendal"; }

fs::path logs_dir() { return data_dir() / "logs"; }
fs::path crashes_dir() { return data_dir() / "crashes"; }

// Folders that already exist are fine. The first failure is returned, and folders made before it
// stay.
Result<void> ensure_data_dirs() {
  const fs::path base = data_dir();
  for (const char* sub : {"", "thumbs", "packages", "variants", "logs", "crashes"}) {
    if (auto r = create_dirs(*sub ? base / sub : base); !r) return r;
  }
  return {};
}

// The name stays in the target's folder, so the later rename does not cross file systems. It must
// keep the shape that temp_name_owner parses, or leftovers would no longer be found.
fs::path temp_path_for(const fs::path& path) {
  const std::uint64_t n = g_temp_counter.fetch_add(1);
  fs::path temp = path;
  temp += path_from_utf8(fmt::format(".{}.{}.tmp", platform::current_process_id(), n));
  return temp;
}

// Files whose process still runs are left alone, as they may be in the middle of a write. An error
// while listing ends the sweep quietly, since this is just housekeeping.
void remove_dead_temp_files(const fs::path& path) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  const std::string base = utf8_from_path(path.filename());
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto pid = temp_name_owner(utf8_from_path(it->path().filename()), base);
    if (pid && !platform::process_running(*pid)) remove_quietly(it->path());
  }
}

Result<void> write_temp_file(const fs::path& temp, std::string_view bytes, platform::FileAccess access) {
  return write_temp_file(
      temp, [bytes](platform::File& file) { return platform::files().write_all(file, bytes); }, access);
}

// Success means the content was filled in, flushed and closed, so a caller may rename the file
// straight away. On failure the temporary file is removed and the first error is returned.
Result<void> write_temp_file(const fs::path& temp, const FileFiller& fill, platform::FileAccess access) {
  platform::Files& io = platform::files();
  auto file = io.create_new(temp, access);
  if (!file && file.error().code == std::errc::file_exists) {
    // Our process id and a counter value we never handed out: the file was
    // left by a crashed process whose id we now carry.
    remove_quietly(temp);
    file = io.create_new(temp, access);
  }
  if (!file) return std::unexpected(file.error());
  Result<void> r = fill(*file);
  // Flushing must come before the close and the caller's rename; otherwise a power loss could
  // leave the new name on content that never reached the disk.
  if (r) r = io.flush(*file);
  if (r) r = file->close();
  if (!r) {
    (void)file->close();
    remove_quietly(temp);
  }
  return r;
}

// Retries nothing but a denied access, which can pass once another program lets go of the target.
// Eight attempts have seven pauses of 20 ms between them, so a lasting refusal costs about 140 ms
// of sleep before its error is returned.
Result<void> rename_retrying(const fs::path& from, const fs::path& to) {
  platform::Files& io = platform::files();
  constexpr int attempts = 8;
  for (int attempt = 1;; ++attempt) {
    auto r = io.rename_replacing(from, to);
    if (r || attempt == attempts || !io.is_access_denied(r.error())) return r;
    io.sleep_ms(20);
  }
}

// Until the rename succeeds the target keeps its old content, so a failure at any earlier step
// leaves it untouched.
Result<void> write_file_atomic(const fs::path& target, std::string_view bytes, platform::FileAccess access) {
  const fs::path folder = target.parent_path();
  if (!folder.empty()) {
    if (auto r = create_dirs(folder); !r) return r;
  }
  const fs::path temp = temp_path_for(target);
  if (auto r = write_temp_file(temp, bytes, access); !r) return r;
  if (auto r = rename_retrying(temp, target); !r) {
    remove_quietly(temp);
    return r;
  }
  // The target holds the new content by now; a folder that cannot be synced
  // (some file systems refuse) costs durability, not atomicity.
  (void)platform::files().sync_folder(folder);
  return {};
}

// Unlike write_file_atomic, this refuses to create a missing folder, so a mistyped destination
// gives an error and not a new folder tree.
Result<void> write_chosen_file(const fs::path& target, std::string_view bytes) {
  std::error_code ec;
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (!fs::is_directory(folder, ec)) return fail(std::make_error_code(std::errc::no_such_file_or_directory));
  return write_file_atomic(target, bytes);
}

// Tests by really creating a file, which takes in permissions and read-only media alike. As a side
// effect the folder itself is created when missing.
bool probe_dir_writable(const fs::path& dir) {
  if (!create_dirs(dir)) return false;
  const fs::path probe =
      dir / path_from_utf8(fmt::format(".kr_write_probe_{}_{}", platform::current_process_id(), subsecond_nanos()));
  auto file = platform::files().create_new(probe, platform::FileAccess::everyone);
  if (!file) return false;
  remove_quietly(probe);
  return true;
}

// Turns \\?\D:\walls into D:\walls; a path without the prefix comes back unchanged.
fs::path strip_verbatim_prefix(const fs::path& path) {
  // Compared and cut in the path's own characters: what follows the prefix is
  // kept exactly, since replacing what is not valid text would name another file.
  const fs::path::string_type& text = path.native();
  static const fs::path::string_type prefix = fs::path(R"(\\?\)").native();
  if (text.starts_with(prefix)) return fs::path(text.substr(prefix.size()));
  return path;
}

// Falls back to the current folder when the executable's path is unknown, and to "." when that
// fails too, so the result is not empty before the prefix is cut.
fs::path exe_dir() {
  fs::path dir;
  if (auto exe = platform::executable_path()) dir = exe->parent_path();
  if (dir.empty()) {
    std::error_code ec;
    dir = fs::current_path(ec);
    if (ec || dir.empty()) dir = ".";
  }
  return strip_verbatim_prefix(dir);
}

// The flag is true when the folder beside the executable could not be used. The fallback is
// returned even if it could not be created; ensure_storage_dirs reports that error when given the
// folder.
StorageDir default_wallpaper_dir() {
  fs::path beside = exe_dir() / "wallpapers";
  if (probe_dir_writable(beside)) return {std::move(beside), false};
  fs::path fallback = data_dir() / "wallpapers";
  (void)create_dirs(fallback);
  return {std::move(fallback), true};
}

// An unset, blank or unwritable setting leads to the default folder without an error. The text is
// trimmed first, so stray spaces around a path do not matter.
fs::path wallpaper_storage_dir(const std::optional<std::string>& setting) {
  if (setting) {
    const std::string_view trimmed = trim_white_space(*setting);
    if (!trimmed.empty()) {
      fs::path dir = strip_verbatim_prefix(path_from_utf8(trimmed));
      if (probe_dir_writable(dir)) return dir;
    }
  }
  return default_wallpaper_dir().dir;
}

// Makes the parent first so that its own error is reported before any subfolder is tried.
Result<void> ensure_storage_dirs(const fs::path& dir) {
  if (auto r = create_dirs(dir); !r) return r;
  for (const char* sub :
       {"内置壁纸", "media", "packages", "studio", "exports", "snapshots", "backups", "variants", "thumbs"}) {
    if (auto r = create_dirs(dir / sub); !r) return r;
  }
  return {};
}

}  // namespace kr::core
