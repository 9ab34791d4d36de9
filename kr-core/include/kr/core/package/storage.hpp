#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kr/core/model/error.hpp"
#include "kr/core/model/library.hpp"

// File-system operations on the wallpaper storage folder: comparing folder
// paths, moving library paths and files between storage folders, counting
// what a folder holds, safe file names, and the folder's initial state (every
// built-in wallpaper present as a package). Plain blocking calls; none takes
// the config store's locks.
namespace kr::core {

// The path made absolute with its links and "." / ".." resolved; the part
// that does not exist yet is appended to the canonical form of its deepest
// existing ancestor. The path itself when even that fails.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);

// Whether path names compare without regard to ASCII case. The Windows file
// system folds case; the file systems here do not, so two folders that differ
// only in case are two folders.
struct PathCaseRules {
  bool fold_ascii_case;
};
PathCaseRules host_path_case_rules();

// The components of canonicalize_lenient(path) as text (a leading `\\?\`
// dropped), ASCII-lower-cased when the rules fold case.
std::vector<std::string> canonical_components(const std::filesystem::path& path,
                                              PathCaseRules rules = host_path_case_rules());

// The same place below `new_root` for a path inside `old_root`: `new_root` as
// given, then the path's canonical components below the old root. None for an
// empty path or one outside the old root.
std::optional<std::filesystem::path> rebase_path(const std::filesystem::path& path,
                                                 const std::filesystem::path& old_root,
                                                 const std::filesystem::path& new_root);

// Adds the files below `folder` (down to six levels of sub-folders below the
// depth-0 folder) and their sizes to the counters. Folders reached through a
// link are walked; links themselves are not counted. Never fails.
void dir_usage(const std::filesystem::path& folder, std::uint32_t depth, std::uint64_t& files, std::uint64_t& bytes);

// Moves one file, by rename or, across volumes, by copy and delete (a source
// that cannot be deleted stays; the move still counts). A different file
// already at `target` is never replaced: the file goes to the first free name
// "{stem}_{n}{ext}" beside it instead. A file of the same content there is
// taken as the moved file. Returns where the file is now.
// Errors: "创建目标目录失败: {}", "迁移复制文件失败 ({}): {}".
Result<std::filesystem::path> move_file(const std::filesystem::path& source, const std::filesystem::path& target);

struct MovedTree {
  std::uint64_t files = 0;
  // Files that landed under another name than their own (see move_file):
  // (where the file was, where it is now).
  std::vector<std::pair<std::filesystem::path, std::filesystem::path>> renamed;
};

// Moves the files of a folder tree into `target` (created), down to twelve
// levels below the depth-0 folder; emptied sub-folders are removed, the top
// one stays. Symbolic links to folders are never followed (the files behind
// them belong elsewhere) and stay where they are. A source that is not a
// folder moves nothing. A folder whose target is missing or empty, and
// that holds only plain files and folders, moves in one rename when both
// are on one volume (then nothing can collide and nothing stays behind).
// Errors: "创建目录失败: {}", "读取目录失败: {}" and those of move_file;
// what was moved before an error stays moved.
Result<MovedTree> move_dir_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                                std::uint32_t depth);

// A title as a file name: trimmed; control characters, U+007F..U+009F and
// " * / : < > ? \ | replaced by "_"; leading and trailing dots removed; at most
// 72 characters; `fallback`, unchanged, when nothing is left.
std::string sanitize_file_name(std::string_view text, std::string_view fallback);

// The storage sub-folder of the built-in wallpapers' packages.
inline constexpr std::string_view kBuiltinFolderName = "内置壁纸";

// The package path of a built-in item: root/内置壁纸/{safe title}.krp; none
// when the name falls back to an id that is no safe file name.
std::optional<std::filesystem::path> builtin_package_path(const WallpaperItem& item, const std::filesystem::path& root);

// Creates the storage folder's sub-folders, writes a package for every
// built-in item that has none in 内置壁纸 (an existing one is never
// rewritten) and points each built-in item's path at its package. Returns
// packages written plus paths changed. Errors: "初始化壁纸存储目录失败: {}",
// or the package writer's text (items after it are not visited).
Result<std::uint64_t> init_storage_dir(std::vector<WallpaperItem>& items, const std::filesystem::path& root);

// True when both files can be read and hold the same bytes.
bool same_file_content(const std::filesystem::path& a, const std::filesystem::path& b);

// A path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

}  // namespace kr::core
