#include "kr/core/model/path_text.hpp"

namespace kr::core {

// Through the char8_t forms, which are UTF-8 on every host: where a path is
// its UTF-8 bytes (Linux) both are byte copies that keep any byte; on Windows
// the same calls convert from and to UTF-16.

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::string utf8_from_path(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace kr::core
