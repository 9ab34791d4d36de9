#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

// The naming rules of wallpaper packages (.krp): which names taken from a
// package may become paths inside its extraction folder, and how a source
// file's name becomes an entry name; and the rules for ids that become file
// names. Pure, except path_within, which resolves links.
namespace kr::core {

// Packages move between machines, so the Windows path rules (drive letters,
// network shares, device and verbatim prefixes, both separators) are applied
// on every host. `windows_file_names` adds what only a Windows file system
// refuses: a ":" in a name (an alternate data stream) and the reserved
// device names (CON, NUL, COM1, ... with any extension).
struct PackagePathRules {
  bool windows_file_names;
};
PackagePathRules host_package_path_rules();

// The base folder joined with the name's components, or an error text:
// "壁纸包包含非法绝对路径: {}", "壁纸包包含非法路径穿越: {}" or
// "壁纸包条目路径为空".
Result<std::filesystem::path> safe_package_path(const std::filesystem::path& base, std::string_view name,
                                                PackagePathRules rules = host_package_path_rules());

// The entry file name for a source file: its last component with every
// character other than ASCII letters, digits, "-", "." and "_" replaced by
// "_"; `default_name` when that is empty, starts with "." or the source has
// no usable last component.
std::string package_entry_name(const std::filesystem::path& source, std::string_view default_name);

// Library ids reach file names (`thumbs/{id}.png`, `variants/{id}_...`,
// `exports/{id}.krp`) and arrive from packages, backups and the network, so
// only ASCII letters, digits, "-" and "_" are allowed; anything else, or an
// empty id, fails with "壁纸 ID 含有不允许的字符: {id}".
Result<std::string_view> safe_file_id(std::string_view id);

// True when `path` is `base` itself or lies inside it, comparing their
// canonical_components (storage.hpp): both made absolute, ".." and "."
// resolved and the links of their existing parts followed. False for an
// empty base.
bool path_within(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace kr::core
