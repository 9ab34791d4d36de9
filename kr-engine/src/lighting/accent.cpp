#include "kr/engine/lighting/accent.hpp"

#include <charconv>
#include <optional>

#include "kr/core/model/text.hpp"

namespace kr::engine {

namespace {

// The value of a run of hexadecimal digits (no sign, no prefix), or none.
std::optional<std::uint8_t> hex_value(std::string_view digits) {
  std::uint8_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, ec] = std::from_chars(digits.data(), end, value, 16);
  if (ec != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::uint32_t colorref(std::uint32_t r, std::uint32_t g, std::uint32_t b) { return r | (g << 8) | (b << 16); }

}  // namespace

// kr-core's parse_hex_color refuses a text with any bad digit; this reader
// keeps the good channels, so it only shares the blank rule with it.
std::uint32_t hex_to_colorref(std::string_view text) {
  std::string_view s = kr::core::trim_white_space(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() == 6) {
    return colorref(hex_value(s.substr(0, 2)).value_or(0x1E), hex_value(s.substr(2, 2)).value_or(0x29),
                    hex_value(s.substr(4, 2)).value_or(0x3B));
  }
  if (s.size() == 3) {
    const auto digit = [&](std::size_t i, std::uint8_t fallback) {
      return static_cast<std::uint32_t>(hex_value(s.substr(i, 1)).value_or(fallback)) * 17;
    };
    return colorref(digit(0, 1), digit(1, 2), digit(2, 3));
  }
  return kFallbackColorref;
}

}  // namespace kr::engine
