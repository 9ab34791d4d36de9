#pragma once
// Text is UTF-8 everywhere; paths are std::filesystem::path. They meet only
// in these two helpers. A path must never be made from a std::string directly
// nor read back with string() or native(): on Windows that would go through
// the ANSI code page (a UTF-8 folder name comes back garbled) and native() is
// a wide string.
#include <filesystem>
#include <string>
#include <string_view>

namespace kr::core {

// The path named by UTF-8 text.
std::filesystem::path path_from_utf8(std::string_view text);

// The path's name as UTF-8 text.
std::string utf8_from_path(const std::filesystem::path& path);

}  // namespace kr::core
