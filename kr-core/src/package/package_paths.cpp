/*
 * Turns names that come from elsewhere into paths and file names that stay inside a chosen folder.
 * safe_package_path rebuilds an entry name component by component and fails on the first one that
 * could leave the base, while package_entry_name goes the other way and reduces a source path to a
 * plain ASCII name, or the default. safe_file_id passes an id through unchanged or rejects it.
 * These work on text alone; path_within instead compares canonical components, so it depends on
 * how canonical_components resolves both paths.
 */
#include "kr/core/package/package_paths.hpp"
#include "kr/core/model/path_text.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

#include "kr/core/package/storage.hpp"

namespace kr::core {

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A drive, share, device or verbatim prefix with a root: an absolute path.
bool is_absolute_windows(std::string_view name) {
  if (name.size() >= 2 && is_sep(name[0]) && is_sep(name[1])) return true;  // shares, device and verbatim paths
  return name.size() >= 3 && is_ascii_letter(name[0]) && name[1] == ':' && is_sep(name[2]);
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case is folded and the extension ignored, so "nul .txt" gives the stem "nul ", then "NUL", and
// matches. The numbered devices need exactly four characters with a digit from 1 to 9: "com1.log"
// matches, "COM0" and "COM10" do not.
bool is_reserved_device_name(std::string_view component) {
  // The stem before the first dot, trailing spaces and dots ignored.
  std::string_view stem = component.substr(0, component.find('.'));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '.')) stem.remove_suffix(1);
  std::string upper;
  for (char c : stem) upper.push_back(ascii_upper(c));
  static constexpr std::array<std::string_view, 4> kFixed = {"CON", "PRN", "AUX", "NUL"};
  for (auto r : kFixed) {
    if (upper == r) return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
         upper[3] <= '9';
}

// Checks that a string is well-formed UTF-8 and counts its characters.
bool utf8_chars(std::string_view s, std::vector<std::string_view>& out) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xE5 shifted right by 4 is 14, so three bytes. A stray
    // continuation byte (0x80 to 0xBF) or anything from 0xF8 up gives 0 and ends the check.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    out.push_back(s.substr(i, len));
    i += len;
  }
  return true;
}

}  // namespace

PackagePathRules host_package_path_rules() {
#ifdef _WIN32
  return PackagePathRules{true};
#else
  return PackagePathRules{false};
#endif
}

Result<std::filesystem::path> safe_package_path(const std::filesystem::path& base, std::string_view name,
                                                PackagePathRules rules) {
  const std::string shown(name);
  if (is_absolute_windows(name)) return fail("壁纸包包含非法绝对路径: " + shown);
  const auto traversal = [&] { return fail("壁纸包包含非法路径穿越: " + shown); };
  std::filesystem::path relative;
  std::size_t pos = 0;
  bool first = true;
  // The bound is inclusive so that an empty name, or the empty piece after a trailing separator,
  // still gets one pass; substr at pos == size is valid and yields an empty component. "a/"
  // therefore gives just "a".
  while (pos <= name.size()) {
    std::size_t end = pos;
    while (end < name.size() && !is_sep(name[end])) ++end;
    const std::string_view component = name.substr(pos, end - pos);
    if (component.empty()) {
      // A separator at the very start is a root; runs of separators are one.
      if (first && end < name.size()) return traversal();
    } else if (component == ".") {
    } else if (component == "..") {
      return traversal();
    } else if (first && component.size() >= 2 && is_ascii_letter(component[0]) && component[1] == ':') {
      return traversal();  // a drive prefix without a root: "C:x", "C:"
    } else if (rules.windows_file_names &&
               (component.find(':') != std::string_view::npos || is_reserved_device_name(component))) {
      // With the Windows rules on, a later colon as in "x.png:s" would name a stream of the file,
      // and "nul.txt" a device, so neither may become a file name.
      return traversal();
    } else {
      relative /= path_from_utf8(component);
    }
    first = false;
    pos = end + 1;
  }
  // Reached for "", "." and "./", where each component was skipped; without this the result would
  // be the base folder itself.
  if (relative.empty()) return fail("壁纸包条目路径为空");
  return base / relative;
}

std::string package_entry_name(const std::filesystem::path& source, std::string_view default_name) {
  const std::string last = utf8_from_path(source.filename());
  std::vector<std::string_view> chars;
  if (last.empty() || last == "." || last == ".." || !utf8_chars(last, chars)) return std::string(default_name);
  std::string out;
  for (std::string_view ch : chars) {
    const char c = ch[0];
    const bool keep =
        ch.size() == 1 && (is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_');
    // One underscore stands for a whole character, not for each of its bytes: a three-byte
    // character followed by "a.krp" becomes "_a.krp".
    out.push_back(keep ? c : '_');
  }
  if (out.empty() || out[0] == '.') return std::string(default_name);
  return out;
}

Result<std::string_view> safe_file_id(std::string_view id) {
  const auto allowed = [](char c) { return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '-' || c == '_'; };
  // Dots and separators are outside the set, so an accepted id can be neither ".." nor more than
  // one path component.
  if (id.empty() || !std::all_of(id.begin(), id.end(), allowed)) {
    return fail("壁纸 ID 含有不允许的字符: " + std::string(id));
  }
  return id;
}

bool path_within(const std::filesystem::path& base, const std::filesystem::path& path) {
  const std::vector<std::string> root = canonical_components(base);
  // An empty root would match as a prefix of every path, so it counts as containing nothing.
  if (root.empty()) return false;
  const std::vector<std::string> inner = canonical_components(path);
  // Whole components are compared, not characters: "/a/b" contains "/a/b/c" and itself, but not
  // "/a/bc".
  return inner.size() >= root.size() && std::equal(root.begin(), root.end(), inner.begin());
}

}  // namespace kr::core
