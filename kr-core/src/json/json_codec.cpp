// The record codecs' out-of-line parts: their messages and the path codec.
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/path_text.hpp"

#include <fmt/format.h>

namespace kr::core::json {

namespace detail {

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) { return fmt::format("duplicate field `{}`", key); }

// For 1, "pair" and 2 the text is "invalid length 1, expected pair with 2 elements"; only a count
// of 1 drops the plural s.
std::string invalid_length(std::size_t given, std::string_view expecting, std::size_t count) {
  return fmt::format("invalid length {}, expected {} with {} element{}", given, expecting, count,
                     count == 1 ? "" : "s");
}

}  // namespace detail

bool Codec<std::filesystem::path>::read(Reader& in, std::filesystem::path& out) {
  std::string s;
  if (!in.read_string(s, "path string")) return false;
  // Converted explicitly, since a path built from a narrow string would use the platform's
  // encoding, which on Windows need not be UTF-8. A failed read leaves `out` unchanged.
  out = path_from_utf8(s);
  return true;
}

}  // namespace kr::core::json
