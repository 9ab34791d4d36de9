/*
 * Brings media files and packages into the wallpaper library. Each input is checked by extension
 * and by path; a package is extracted, and other files are copied into the media folder if the
 * settings ask for it, then probed. New items are gathered first and merged into the configuration
 * at the end. A bad input adds an error line and the rest go on, while a failed save fails the
 * whole import. The folder scan feeds files found in the storage folder through the same path.
 */
#include "kr/app/library/media_import.hpp"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "kr/app/library/library_health.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/model/uuid.hpp"
#include "kr/core/package/package.hpp"
#include "kr/core/package/package_paths.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/platform/threads.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/core/time/time_format.hpp"

namespace kr::app {

namespace fs = std::filesystem;
using kr::core::Config;
using kr::core::fail;
using kr::core::Result;
using kr::core::WallpaperItem;
using kr::core::WallpaperKind;
using kr::engine::MediaProbe;

namespace {

constexpr std::size_t kProbeStackBytes = 2u << 20;

// The extension without its dot, lower-cased; none when it is not text.
std::optional<std::string> lower_extension(const fs::path& path) {
  std::string ext = kr::core::utf8_from_path(path.extension());
  // Turns away an empty extension and a lone dot, as in "file.".
  if (ext.size() < 2 || !kr::core::is_valid_utf8(ext)) return std::nullopt;
  return kr::core::ascii_lower(ext.substr(1));
}

// The path with a leading `\\?\` removed, the canonical one when it resolves.
fs::path canonical_or_given(const fs::path& path) {
  // A path that cannot be resolved, for example because the file is gone, is used as given.
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  return kr::core::strip_verbatim_prefix(ec ? path : canonical);
}

// Holds paths as library keys, so different spellings of one file meet in one entry. A key is
// worked out from the file system at the moment of the call, so a path added before its file
// exists may get another key later.
class KeySet {
 public:
  bool contains(const fs::path& p) const { return keys_.contains(library_path_key(p)); }
  void add(const fs::path& p) { keys_.insert(library_path_key(p)); }
  void add_library(const std::vector<WallpaperItem>& items) {
    for (const WallpaperItem& w : items) {
      if (!w.path.empty()) add(w.path);
    }
  }

 private:
  std::set<std::string> keys_;
};

// The same content as `source`: the health check's key first (cheap), then
// every byte.
bool same_content_as(const fs::path& candidate, const fs::path& source, std::uint64_t size) {
  // Two files that both cannot be read give equal empty results here, and the byte comparison then
  // decides.
  if (content_fingerprint(candidate, size) != content_fingerprint(source, size)) return false;
  return kr::core::same_file_content(candidate, source);
}

// Where the copy of `source` in the media folder is: an existing file of the
// same content under a candidate name, else a new copy under the first free
// candidate name. The copy is made under a temporary name and renamed, so a
// failed copy leaves no half file that a later import would mistake.
Result<fs::path> copy_into_media(const fs::path& source, const fs::path& media_dir) {
  std::error_code ec;
  fs::create_directories(media_dir, ec);
  if (ec) return fail("创建媒体目录失败: " + ec.message());
  std::string stem = kr::core::utf8_from_path(source.stem());
  if (stem.empty() || !kr::core::is_valid_utf8(stem)) stem = "wallpaper";
  const std::string name = kr::core::sanitize_file_name(stem, "wallpaper");
  std::string ext = kr::core::utf8_from_path(source.extension());
  // The extension keeps its letter case, and a file without one is stored as "bin".
  ext = ext.size() > 1 ? ext.substr(1) : "bin";
  const std::uint64_t size = fs::file_size(source, ec);
  // Tries cat.mp4, cat_1.mp4, cat_2.mp4 and so on. If cat.mp4 holds other content and cat_1.mp4
  // the same content, cat_1.mp4 is returned and nothing is copied.
  for (std::uint64_t n = 0;; ++n) {
    const fs::path candidate = media_dir / kr::core::path_from_utf8(n == 0 ? fmt::format("{}.{}", name, ext)
                                                                           : fmt::format("{}_{}.{}", name, n, ext));
    std::error_code e;
    // Links are not followed, so a link with a missing target still counts as a taken name, and no
    // link is reused as the stored copy.
    const fs::file_status status = fs::symlink_status(candidate, e);
    if (fs::exists(status)) {
      if (fs::is_regular_file(status) && fs::file_size(candidate, e) == size && !e &&
          same_content_as(candidate, source, size)) {
        return candidate;
      }
      continue;
    }
    const fs::path temp = kr::core::temp_path_for(candidate);
    fs::copy_file(source, temp, fs::copy_options::none, e);
    std::error_code probe;
    // A rename can replace an existing file, so the name is looked up again after the copy, which
    // may have taken long.
    if (!e && fs::exists(fs::symlink_status(candidate, probe))) {
      fs::remove(temp, probe);
      continue;  // taken meanwhile
    }
    if (!e) fs::rename(temp, candidate, e);
    // Reached by a failed copy and a failed rename alike; either way the temporary file is
    // removed.
    if (e) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      return fail("复制壁纸到壁纸目录失败: " + e.message());
    }
    return candidate;
  }
}

std::string title_of(const fs::path& stored) {
  std::string stem = kr::core::utf8_from_path(stored.stem());
  if (stem.empty() || !kr::core::is_valid_utf8(stem)) return "未命名壁纸";
  return stem;
}

// Runs the probe on a thread of its own with a bounded stack, as a crash of
// a decoder library must not take the import with it.
Result<MediaProbe> probe_on_own_thread(const MediaProbeFn& probe, const kr::engine::ThumbnailRequest& request) {
  // Stays empty if the probe throws. The exception must not leave the thread function, so it is
  // caught there, and the empty result becomes an error once the thread has been joined. The join
  // also makes it valid to capture locals by reference.
  std::optional<Result<MediaProbe>> result;
  auto ran = kr::core::platform::run_joined_thread(kProbeStackBytes, [&] {
    try {
      result = probe(request);
    } catch (...) {
      result.reset();
    }
  });
  if (!ran || !result) return fail("媒体解析线程异常退出");
  return std::move(*result);
}

WallpaperItem new_media_item(const fs::path& stored, WallpaperKind kind, const MediaProbe& probe, std::string id) {
  WallpaperItem item;
  item.id = std::move(id);
  item.title = title_of(stored);
  item.path = stored;
  item.kind = kind;
  item.width = probe.width;
  item.height = probe.height;
  item.duration_ms = probe.duration_ms;
  item.codec = probe.codec;
  item.fps = probe.fps;
  item.thumbnail = probe.thumbnail;
  item.added_at = kr::core::format_rfc3339_now();
  return item;
}

}  // namespace

// Two paths name the same library entry when their keys are equal. Letter case is folded only
// where the host's rules say so, and then only for ASCII: "A.png" and "a.png" meet, while "Ä.png"
// and "ä.png" stay apart.
std::string library_path_key(const fs::path& path) {
  std::string text = kr::core::path_display_text(canonical_or_given(path));
  return kr::core::host_path_case_rules().fold_ascii_case ? kr::core::ascii_lower(text) : text;
}

// Judges by the name alone, without opening the file: "Photo.JPG" is an image, and an unknown or
// absent extension gives none.
std::optional<WallpaperKind> wallpaper_kind_from_extension(const fs::path& path) {
  const std::optional<std::string> ext = lower_extension(path);
  if (!ext) return std::nullopt;
  for (const char* v : {"mp4", "mkv", "mov", "wmv", "avi", "webm"}) {
    if (*ext == v) return WallpaperKind::video;
  }
  for (const char* i : {"jpg", "jpeg", "png", "bmp", "jxr", "webp"}) {
    if (*ext == i) return WallpaperKind::image;
  }
  if (*ext == "htm" || *ext == "html") return WallpaperKind::web;
  return std::nullopt;
}

bool is_package_path(const fs::path& path) { return lower_extension(path) == "krp"; }

// The config and the items come from their own writers as finished text, so the outer object is
// joined by hand. Two added items a and b give "added":[a,b]. The first writer that fails ends the
// report with its error.
Result<std::string> write_import_report(const ImportReport& report) {
  auto config = kr::core::write_config_json(report.config);
  if (!config) return std::unexpected(config.error());
  std::string out = "{\"config\":" + *config + ",\"added\":[";
  for (std::size_t i = 0; i < report.added.size(); ++i) {
    auto item = kr::core::write_wallpaper_item_json(report.added[i]);
    if (!item) return std::unexpected(item.error());
    if (i > 0) out += ',';
    out += *item;
  }
  kr::core::json::Value errors = kr::core::json::Value::array();
  for (const std::string& line : report.errors) errors.if_array()->emplace_back(line);
  // In the format text, "}}}" closes the last placeholder and then writes one literal brace.
  out += fmt::format("],\"skipped\":{},\"errors\":{}}}", report.skipped, kr::core::json::write_compact(errors));
  return out;
}

Result<ImportReport> import_files(const std::vector<std::string>& paths, const ImportOptions& options) {
  (void)kr::core::ensure_data_dirs();
  // This copy serves for the settings and the known paths only; it is not the one that is saved at
  // the end.
  const Config working = kr::core::load_config_locked();
  const fs::path storage = kr::core::wallpaper_storage_dir(working.settings.wallpaper_dir);
  (void)kr::core::ensure_storage_dirs(storage);
  const fs::path packages_dir = storage / "packages";
  const fs::path thumbs_dir = storage / "thumbs";
  KeySet keys;
  keys.add_library(working.wallpapers);

  ImportReport report;
  for (const std::string& input_text : paths) {
    const fs::path input = kr::core::path_from_utf8(input_text);
    const std::string shown = kr::core::to_valid_utf8(input_text);
    if (is_package_path(input)) {
      // Catches, among others, a package named twice in the same call, since its own path is added
      // after a successful extraction.
      if (keys.contains(input)) {
        ++report.skipped;
        continue;
      }
      auto item = kr::core::extract_krp_package(input, packages_dir, thumbs_dir);
      if (!item) {
        report.errors.push_back(fmt::format("{}: {}", shown, item.error().message));
        continue;
      }
      keys.add(input);
      if (!item->path.empty()) keys.add(item->path);
      report.added.push_back(std::move(*item));
      continue;
    }
    const std::optional<WallpaperKind> kind = wallpaper_kind_from_extension(input);
    if (!kind) {
      report.errors.push_back("不支持的文件格式: " + shown);
      continue;
    }
    std::error_code ec;
    if (const fs::file_status status = fs::status(input, ec); ec || !fs::exists(status)) {
      report.errors.push_back("文件不存在: " + shown);
      continue;
    }
    // Done before the copy, so a file already in the library costs no copying.
    if (keys.contains(input)) {
      ++report.skipped;
      continue;
    }
    const fs::path canonical = canonical_or_given(input);
    fs::path stored = canonical;
    // Web pages stay where they are, and so do files that already lie inside the storage folder.
    const bool copy = (*kind == WallpaperKind::video || *kind == WallpaperKind::image) &&
                      working.settings.copy_on_import && !kr::core::path_within(storage, canonical);
    if (copy) {
      auto copied = copy_into_media(canonical, storage / "media");
      if (!copied) {
        report.errors.push_back(fmt::format("{}: {}", shown, copied.error().message));
        continue;
      }
      stored = std::move(*copied);
    }
    // The second check is needed because the copy step may return an existing file. If a.mp4 was
    // imported before as media/a.mp4, the original path is unknown to the library, but the copy
    // step finds the stored file and the item is skipped here.
    if (keys.contains(stored)) {
      ++report.skipped;
      continue;
    }
    // config.json is UTF-8: a name that is not cannot be stored.
    if (!kr::core::is_valid_utf8(kr::core::utf8_from_path(stored))) {
      report.errors.push_back(fmt::format("{}: {}", shown, "path contains invalid UTF-8 characters"));
      continue;
    }
    // The id is made before the probe because it also names the thumbnail file.
    std::string id = kr::core::new_uuid_v4();
    const kr::engine::ThumbnailRequest request{stored, thumbs_dir / (id + ".png"), *kind};
    auto probe = probe_on_own_thread(options.probe, request);
    if (!probe) {
      report.errors.push_back(fmt::format("{}: {}", shown, probe.error().message));
      continue;
    }
    // Recorded only after success, so a file that failed is tried again if it is listed twice.
    // Both paths are needed, as the copy differs from the input.
    keys.add(input);
    keys.add(stored);
    report.added.push_back(new_media_item(stored, *kind, *probe, std::move(id)));
  }

  // With nothing to add, no save takes place, and the report carries a freshly read configuration.
  if (report.added.empty()) {
    report.config = kr::core::load_config_locked();
    return report;
  }
  // A second read under the locks: what others saved since the first stays.
  auto saved = kr::core::update_config_locked([&](Config& config) {
    std::set<std::string> ids;
    for (const WallpaperItem& w : config.wallpapers) ids.insert(w.id);
    KeySet present;
    present.add_library(config.wallpapers);
    for (const WallpaperItem& item : report.added) {
      // An id or path that came in since the first read is not added twice. Both sets grow with
      // each item, which also keeps duplicates within this import out.
      if (ids.contains(item.id) || (!item.path.empty() && present.contains(item.path))) continue;
      config.wallpapers.push_back(item);
      ids.insert(item.id);
      if (!item.path.empty()) present.add(item.path);
    }
  });
  if (!saved) return fail("保存壁纸库失败: " + kr::core::config_error_display(saved.error()));
  report.config = std::move(*saved);
  return report;
}

// Looks at the storage folder and its media folder only, without going deeper. A folder that
// cannot be opened is passed over, and one that fails midway keeps the files found so far.
std::vector<std::string> storage_import_candidates(const fs::path& storage) {
  std::vector<std::string> out;
  for (const fs::path& folder : {storage, storage / "media"}) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e;
      if (!fs::is_regular_file(it->path(), e)) continue;
      if (is_package_path(it->path()) || wallpaper_kind_from_extension(it->path())) {
        out.push_back(kr::core::utf8_from_path(it->path()));
      }
    }
  }
  return out;
}

// Can be repeated: files already in the library are found by their keys and counted as skipped,
// and files in the storage folder are not copied again.
Result<ImportReport> scan_wallpaper_dir(const ImportOptions& options) {
  Config config = kr::core::load_config_locked();
  const fs::path storage = kr::core::wallpaper_storage_dir(config.settings.wallpaper_dir);
  (void)kr::core::init_storage_dir(config.wallpapers, storage);
  return import_files(storage_import_candidates(storage), options);
}

}  // namespace kr::app
