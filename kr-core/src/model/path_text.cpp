#include "kr/core/model/path_text.hpp"

#include <type_traits>

namespace kr::core {

// Through the char8_t forms, which are UTF-8 on every host: where a path is
// its UTF-8 bytes (Linux) both are byte copies that keep any byte, made
// directly from the native text to spare a second copy; on Windows the same
// calls convert from and to UTF-16.

namespace {
constexpr bool paths_are_bytes = std::is_same_v<std::filesystem::path::value_type, char>;
}

std::filesystem::path path_from_utf8(std::string_view text) {
  if constexpr (paths_are_bytes) {
    return std::filesystem::path(std::string(text));
  } else {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  }
}

std::string utf8_from_path(const std::filesystem::path& path) {
  if constexpr (paths_are_bytes) {
    return path.native();
  } else {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }
}

}  // namespace kr::core
