/*
 * Answers requests for local files made through asset URLs, by working out a reply plan of status,
 * headers, file, offset and length; it reads no file content itself. plan_asset_reply turns the
 * URL into a path, resolves that path against an AssetScope, and then applies the Range header to
 * the file's size. The scope holds whole folders plus single files named in the config, and both
 * sides are compared as canonical paths, so links and ".." are resolved before the decision.
 */
#include "kr/app/ui/asset_protocol.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "kr/core/model/path_text.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace fs = std::filesystem;

AssetScope asset_scope_for(const kr::core::Config& config, const fs::path& data_dir, const fs::path& storage_dir) {
  AssetScope scope{.folders = {data_dir, storage_dir}, .files = {}};
  auto add = [&scope](const std::optional<fs::path>& p) {
    if (p && !p->empty()) scope.files.push_back(*p);
  };
  // Scene images are held as text.
  auto add_text = [&add](const std::optional<std::string>& p) {
    if (p) add(kr::core::path_from_utf8(*p));
  };
  for (const kr::core::WallpaperItem& item : config.wallpapers) {
    // The path of a web item is not listed, so it is served only if it lies in one of the scope's
    // folders. Its thumbnail and variants are still added.
    if (item.kind != kr::core::WallpaperKind::web) add(item.path);
    add(item.thumbnail);
    for (const kr::core::MediaVariant& v : item.variants) add(v.path);
    if (item.scene) {
      add_text(item.scene->background_image);
      for (const kr::core::SceneLayer& layer : item.scene->layers) add_text(layer.image_path);
    }
  }
  return scope;
}

AssetScope library_asset_scope() {
  // The config is loaded anew on each call, so the scope follows the library as it stands at that
  // moment.
  const kr::core::Config config = kr::core::load_config_locked();
  return asset_scope_for(config, kr::core::data_dir(), kr::core::wallpaper_storage_dir(config.settings.wallpaper_dir));
}

namespace {

// Compares whole path components, so /data holds /data/a.png but not /data2/a.png, which a plain
// text prefix would let through. The folder itself does not count as inside. Both paths should be
// canonical, since ".." is not resolved here.
bool inside(const fs::path& folder, const fs::path& file) {
  auto f = folder.begin();
  auto p = file.begin();
  for (; f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == file.end() || *f != *p) return false;
  }
  return p != file.end();
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The whole text must be digits: from_chars takes no sign or leading space for an unsigned value,
// the end check rejects "5x", and a number too large for 64 bits gives nullopt.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Both ends are inclusive and have meaning only for Slice. The default is Whole, so a bare {} from
// parse_range means that the header is ignored.
struct RangeAnswer {
  enum Kind { Whole, Slice, Unsatisfiable } kind = Whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// One byte range of "bytes=first-last", "bytes=first-" or "bytes=-suffix".
// A header that is not such a single range is ignored, as HTTP allows.
RangeAnswer parse_range(std::string_view header, std::uint64_t size) {
  header = trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.size() < unit.size() || lower_ascii(header.substr(0, unit.size())) != unit) return {};
  const std::string_view spec = trim(header.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return {};
  const auto dash = spec.find('-');
  if (dash == std::string_view::npos) return {};
  const std::string_view a = trim(spec.substr(0, dash));
  const std::string_view b = trim(spec.substr(dash + 1));
  if (a.empty()) {
    const auto suffix = parse_u64(b);
    if (!suffix) return {};
    if (*suffix == 0 || size == 0) return {RangeAnswer::Unsatisfiable};
    // With 1000 bytes, "bytes=-200" gives 800 to 999. A suffix longer than the file is cut to its
    // size and gives all of it.
    return {RangeAnswer::Slice, size - std::min(*suffix, size), size - 1};
  }
  const auto first = parse_u64(a);
  if (!first) return {};
  // An empty file would make size - 1 wrap round, hence the special case; the test of first
  // against size then reports it as unsatisfiable.
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!b.empty()) {
    const auto l = parse_u64(b);
    if (!l || *l < *first) return {};
    // An end past the file is cut back: "bytes=900-5000" of 1000 bytes becomes 900 to 999. A
    // reversed range such as "5-3" has already been ignored.
    last = std::min(*l, last);
  }
  if (*first >= size) return {RangeAnswer::Unsatisfiable};
  return {RangeAnswer::Slice, *first, last};
}

AssetReply refusal(int status) {
  AssetReply r;
  r.status = status;
  // Without this header the page could not read the status of a refused cross-origin request.
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(app_origin));
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  return r;
}

}  // namespace

std::optional<std::string> asset_path_from_url(std::string_view url) {
  if (!url.starts_with(asset_url_prefix)) return std::nullopt;
  std::string_view rest = url.substr(asset_url_prefix.size());
  // The query and fragment are cut off before decoding, so an encoded %3F stays part of the file
  // name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  path.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path.push_back(rest[i]);
      continue;
    }
    unsigned byte = 0;
    const char* digits = rest.data() + i + 1;
    // The length is tested first so that from_chars cannot read past the end. Both digits must
    // then be used up: "%4G" stops after one and the URL is rejected.
    if (i + 2 >= rest.size() || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) {
      return std::nullopt;
    }
    path.push_back(static_cast<char>(byte));
    // Steps over the two digits, so decoding happens once: "%2525" becomes "%25", not "%".
    i += 2;
  }
  // A NUL would end the path early in system calls that take C strings, so the file opened could
  // differ from the one checked.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

kr::core::Result<fs::path> resolve_in_scope(const AssetScope& scope, const fs::path& path) {
  if (!path.is_absolute()) return kr::core::fail("not an absolute path");
  std::error_code ec;
  // canonical needs the file to exist, so a missing one fails here with the system's code, which
  // plan_asset_reply turns into 404.
  const fs::path real = fs::canonical(path, ec);
  if (ec) return kr::core::fail(ec);
  if (!fs::is_regular_file(real, ec)) {
    // Used for whatever is not a regular file, not only folders; the caller answers it with 403.
    return kr::core::fail(std::make_error_code(std::errc::is_a_directory));
  }
  for (const fs::path& folder : scope.folders) {
    const fs::path root = fs::canonical(folder, ec);
    // A folder that cannot be resolved is skipped, so a missing storage folder does not block the
    // others. The resolved path is returned, not the requested one.
    if (!ec && inside(root, real)) return real;
  }
  for (const fs::path& file : scope.files) {
    const fs::path allowed = fs::canonical(file, ec);
    if (!ec && allowed == real) return real;
  }
  return kr::core::fail(std::make_error_code(std::errc::permission_denied));
}

std::string_view asset_mime_type(const fs::path& file) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".webm", "video/webm"},
      {".mkv", "video/x-matroska"},
      {".mov", "video/quicktime"},
      {".avi", "video/x-msvideo"},
      {".wmv", "video/x-ms-wmv"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".bmp", "image/bmp"},
      {".avif", "image/avif"},
      {".svg", "image/svg+xml"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".ogg", "audio/ogg"},
      {".flac", "audio/flac"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
  }};
  // Only the last extension counts, in any ASCII case: "clip.MP4" is video/mp4. Unknown ones fall
  // through to the generic binary type.
  const std::string ext = lower_ascii(kr::core::utf8_from_path(file.extension()));
  for (const auto& [e, mime] : types) {
    if (e == ext) return mime;
  }
  return "application/octet-stream";
}

AssetReply plan_asset_reply(const AssetScope& scope, std::string_view method, std::string_view url,
                            std::string_view range_header) {
  if (method != "GET" && method != "HEAD") return refusal(405);
  const auto local = asset_path_from_url(url);
  if (!local) return refusal(404);
  auto resolved = resolve_in_scope(scope, kr::core::path_from_utf8(*local));
  if (!resolved) {
    const auto& code = resolved.error().code;
    const bool missing = code == std::errc::no_such_file_or_directory || code == std::errc::not_a_directory;
    return refusal(missing ? 404 : 403);
  }
  std::error_code ec;
  const std::uint64_t size = fs::file_size(*resolved, ec);
  if (ec) return refusal(404);

  AssetReply r;
  r.file = *resolved;
  r.headers.emplace_back("Access-Control-Allow-Origin", std::string(app_origin));
  r.headers.emplace_back("Access-Control-Expose-Headers", "Accept-Ranges, Content-Length, Content-Range");
  r.headers.emplace_back("Vary", "Origin");
  r.headers.emplace_back("Accept-Ranges", "bytes");
  r.headers.emplace_back("Content-Type", std::string(asset_mime_type(r.file)));
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");

  const RangeAnswer range = range_header.empty() ? RangeAnswer{} : parse_range(range_header, size);
  switch (range.kind) {
    case RangeAnswer::Unsatisfiable:
      r.status = 416;
      // The file was set above for all outcomes; clearing it leaves the 416 reply with no file to
      // send.
      r.file.clear();
      r.headers.emplace_back("Content-Range", fmt::format("bytes */{}", size));
      break;
    case RangeAnswer::Slice: {
      r.status = 206;
      r.offset = range.first;
      // A slice may be shorter than was asked for. Content-Range is built from the shortened
      // length, so the client can see where to continue. A reply without a range is not capped.
      r.length = std::min(range.last - range.first + 1, max_range_slice);
      r.headers.emplace_back("Content-Range", fmt::format("bytes {}-{}/{}", r.offset, r.offset + r.length - 1, size));
      break;
    }
    case RangeAnswer::Whole:
      r.status = 200;
      r.length = size;
      break;
  }
  r.headers.emplace_back("Content-Length", std::to_string(r.length));
  // Must come after Content-Length is written: HEAD reports the length GET would have, but sends
  // no body.
  if (method == "HEAD") r.length = 0;
  return r;
}

}  // namespace kr::app
