#pragma once
#include <cstdint>
#include <string_view>

namespace kr::engine {

// "#1e293b", the colour every unreadable colour text falls back to.
inline constexpr std::uint32_t kFallbackColorref = 0x003B291E;

// A colour text read leniently into a Windows COLORREF (0x00BBGGRR): blanks
// around and leading '#' are dropped; six hexadecimal digits give the three
// channels, three give d x 17 each; a digit pair (or digit) that is not
// hexadecimal takes that channel of a fallback (1e 29 3b for pairs, 1 2 3
// for single digits); any other length gives kFallbackColorref. Never fails.
std::uint32_t hex_to_colorref(std::string_view text);

}  // namespace kr::engine
