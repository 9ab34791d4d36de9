#include "kr/core/package/storage.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <limits>

#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/package/package.hpp"
#include "kr/core/package/package_paths.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::core {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVerbatimPrefix = R"(\\?\)";

std::string without_verbatim_prefix(std::string text) {
  if (std::string_view(text).starts_with(kVerbatimPrefix)) text.erase(0, kVerbatimPrefix.size());
  return text;
}

// The components of a path's canonical text, letter case as the file system
// has it; empty elements (a trailing separator) are dropped.
std::vector<std::string> split_components(const fs::path& canonical) {
  const fs::path text = path_from_utf8(without_verbatim_prefix(path_display_text(canonical)));
  std::vector<std::string> out;
  for (const fs::path& part : text) {
    std::string s = utf8_from_path(part);
    if (!s.empty()) out.push_back(std::move(s));
  }
  return out;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

bool exists_no_follow(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// `target`, or "{stem}_{n}{ext}" beside it for the first n whose name is free.
fs::path free_name(const fs::path& target) {
  if (!exists_no_follow(target)) return target;
  const fs::path folder = target.parent_path();
  const std::string stem = utf8_from_path(target.stem());
  const std::string ext = utf8_from_path(target.extension());
  for (std::uint64_t n = 1;; ++n) {
    fs::path candidate = folder / path_from_utf8(stem + "_" + std::to_string(n) + ext);
    if (!exists_no_follow(candidate)) return candidate;
  }
}

// The number of files in a tree that one rename can move as a whole: only
// plain folders and plain files, none deeper than the file-by-file walk
// reaches. None when something would have stayed behind in that walk (a
// link, a special file, content too deep) or the tree cannot be read.
std::optional<std::uint64_t> whole_tree_files(const fs::path& folder, std::uint32_t depth) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::uint64_t files = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    const fs::file_type type = it->symlink_status(ec).type();
    if (ec) return std::nullopt;
    if (type == fs::file_type::regular) {
      ++files;
    } else if (type == fs::file_type::directory && depth < 12) {
      auto below = whole_tree_files(it->path(), depth + 1);
      if (!below) return std::nullopt;
      files += *below;
    } else {
      return std::nullopt;
    }
  }
  return files;
}

// An empty real folder, or nothing: what a rename of a folder may replace.
bool free_for_a_folder(const fs::path& target) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(target, ec);
  if (st.type() == fs::file_type::not_found) return true;
  return st.type() == fs::file_type::directory && fs::is_empty(target, ec) && !ec;
}

struct TreeMove {
  MovedTree moved;
  // Cleared once a rename of a folder failed, as it does across volumes:
  // the rest goes file by file without trying again.
  bool whole_folders = true;
};

// Moves `source` onto `target` in one rename when nothing can collide there
// and the file-by-file walk would have moved all of it; false when the
// walk has to do it.
bool move_whole_folder(const fs::path& source, const fs::path& target, std::uint32_t depth, TreeMove& move) {
  std::error_code ec;
  // An empty folder has nothing to move; a rename over the target would
  // still cost the file system a journal entry.
  if (!move.whole_folders || fs::is_empty(source, ec) || ec || !free_for_a_folder(target)) return false;
  const auto files = whole_tree_files(source, depth);
  if (!files) return false;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  fs::rename(source, target, ec);
  if (ec) {
    move.whole_folders = ec != std::errc::cross_device_link;
    return false;
  }
  move.moved.files += *files;
  return true;
}

Result<void> move_dir_tree_into(const fs::path& source, const fs::path& target, std::uint32_t depth, TreeMove& move) {
  std::error_code ec;
  if (depth > 12 || fs::is_symlink(source, ec) || !fs::is_directory(source, ec)) return {};
  fs::create_directories(target, ec);
  if (ec) return fail("创建目录失败: " + ec.message());
  fs::directory_iterator it(source, ec);
  if (ec) return fail("读取目录失败: " + ec.message());
  // The listing is taken first: files moved into a target below the source
  // must not be visited again.
  std::vector<fs::directory_entry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(*it);
  }
  for (const fs::directory_entry& entry : entries) {
    const fs::path to = target / entry.path().filename();
    std::error_code e;
    if (entry.is_symlink(e) && fs::is_directory(entry.path(), e)) continue;
    if (fs::is_directory(entry.path(), e)) {
      if (depth < 12 && move_whole_folder(entry.path(), to, depth + 1, move)) continue;
      if (auto r = move_dir_tree_into(entry.path(), to, depth + 1, move); !r) return r;
      fs::remove(entry.path(), e);  // only when now empty
    } else if (fs::is_regular_file(entry.path(), e)) {
      auto landed = move_file(entry.path(), to);
      if (!landed) return std::unexpected(landed.error());
      if (*landed != to) move.moved.renamed.emplace_back(entry.path(), *landed);
      ++move.moved.files;
    }
  }
  return {};
}

}  // namespace

fs::path canonicalize_lenient(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path;
  fs::path resolved = fs::weakly_canonical(absolute, ec);
  if (ec) return path;
  return resolved;
}

PathCaseRules host_path_case_rules() {
#ifdef _WIN32
  return PathCaseRules{true};
#else
  return PathCaseRules{false};
#endif
}

std::vector<std::string> canonical_components(const fs::path& path, PathCaseRules rules) {
  if (path.empty()) return {};
  std::vector<std::string> parts = split_components(canonicalize_lenient(path));
  if (rules.fold_ascii_case) {
    for (std::string& part : parts) part = ascii_lower(part);
  }
  return parts;
}

std::optional<fs::path> rebase_path(const fs::path& path, const fs::path& old_root, const fs::path& new_root) {
  if (path.empty() || !path_within(old_root, path)) return std::nullopt;
  const std::vector<std::string> parts = split_components(canonicalize_lenient(path));
  const std::size_t n = canonical_components(old_root).size();
  if (parts.size() < n) return std::nullopt;
  fs::path out = new_root;
  for (std::size_t i = n; i < parts.size(); ++i) out /= path_from_utf8(parts[i]);
  return out;
}

void dir_usage(const fs::path& folder, std::uint32_t depth, std::uint64_t& files, std::uint64_t& bytes) {
  if (depth >= 7) return;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::directory_entry& entry = *it;
    std::error_code e;
    if (fs::is_directory(entry.path(), e)) {
      dir_usage(entry.path(), depth + 1, files, bytes);
      continue;
    }
    if (entry.is_symlink(e)) continue;
    const std::uint64_t size = entry.file_size(e);
    ++files;
    if (!e) bytes = add_saturating(bytes, size);
  }
}

Result<fs::path> move_file(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail("创建目标目录失败: " + ec.message());
  }
  if (exists_no_follow(target) && same_file_content(source, target)) {
    fs::remove(source, ec);
    return target;
  }
  const fs::path to = free_name(target);
  fs::rename(source, to, ec);
  if (!ec) return to;
  // Across volumes: a copy under a temporary name first, so a failed copy
  // leaves no half file under the final name.
  const fs::path temp = temp_path_for(to);
  fs::copy_file(source, temp, fs::copy_options::none, ec);
  if (!ec) fs::rename(temp, to, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("迁移复制文件失败 (" + path_display_text(source) + "): " + ec.message());
  }
  fs::remove(source, ec);  // a source that stays is still a moved file
  return to;
}

Result<MovedTree> move_dir_tree(const fs::path& source, const fs::path& target, std::uint32_t depth) {
  TreeMove move;
  std::error_code ec;
  if (depth <= 12 && !fs::is_symlink(source, ec) && fs::is_directory(source, ec) &&
      move_whole_folder(source, target, depth, move)) {
    // The top folder stays, as it does after a move file by file.
    fs::create_directory(source, target, ec);
    return move.moved;
  }
  if (auto r = move_dir_tree_into(source, target, depth, move); !r) return std::unexpected(r.error());
  return move.moved;
}

std::string sanitize_file_name(std::string_view text, std::string_view fallback) {
  const std::string_view trimmed = trim_white_space(text);
  std::string replaced;
  replaced.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t len = utf8_char_length(trimmed, i);
    const auto b0 = static_cast<unsigned char>(trimmed[i]);
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    const bool c1_control = len == 2 && b0 == 0xC2 && static_cast<unsigned char>(trimmed[i + 1]) <= 0x9F;
    const bool forbidden =
        len == 1 && (b0 < 0x20 || b0 == 0x7F ||
                     std::string_view("\"*/:<>?\\|").find(static_cast<char>(b0)) != std::string_view::npos);
    if (c1_control || forbidden) {
      replaced.push_back('_');
    } else {
      replaced.append(trimmed.substr(i, len));
    }
    i += len;
  }
  std::string_view name = trim_white_space(replaced);
  while (!name.empty() && name.front() == '.') name.remove_prefix(1);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  name = trim_white_space(utf8_prefix(name, 72));
  if (name.empty()) return std::string(fallback);
  return std::string(name);
}

std::optional<fs::path> builtin_package_path(const WallpaperItem& item, const fs::path& root) {
  std::string name = sanitize_file_name(item.title, "");
  // The id stands in when the title gives nothing; it comes from the
  // configuration, so it becomes a file name only when it is a safe one.
  if (name.empty()) {
    if (!safe_file_id(item.id)) return std::nullopt;
    name = item.id;
  }
  return root / path_from_utf8(kBuiltinFolderName) / path_from_utf8(name + ".krp");
}

Result<std::uint64_t> init_storage_dir(std::vector<WallpaperItem>& items, const fs::path& root) {
  if (auto r = ensure_storage_dirs(root); !r) return fail("初始化壁纸存储目录失败: " + r.error().message);
  std::uint64_t changes = 0;
  for (WallpaperItem& item : items) {
    if (!item.builtin) continue;
    const std::optional<fs::path> package = builtin_package_path(item, root);
    if (!package) continue;
    std::error_code ec;
    if (!fs::is_regular_file(*package, ec)) {
      if (auto r = write_krp_package(item, *package); !r) return std::unexpected(r.error());
      ++changes;
    }
    if (item.path != *package) {
      item.path = *package;
      ++changes;
    }
  }
  return changes;
}

// Byte for byte, streaming.
bool same_file_content(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream in_a(a, std::ios::binary);
  std::ifstream in_b(b, std::ios::binary);
  if (!in_a || !in_b) return false;
  std::array<char, 64 * 1024> buf_a{};
  std::array<char, 64 * 1024> buf_b{};
  while (true) {
    in_a.read(buf_a.data(), buf_a.size());
    in_b.read(buf_b.data(), buf_b.size());
    const std::streamsize got = in_a.gcount();
    if (in_a.bad() || in_b.bad() || got != in_b.gcount()) return false;
    if (got == 0) return true;
    if (!std::equal(buf_a.begin(), buf_a.begin() + got, buf_b.begin())) return false;
  }
}

std::string path_display_text(const fs::path& path) { return to_valid_utf8(utf8_from_path(path)); }

}  // namespace kr::core
