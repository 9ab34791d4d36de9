#pragma once
// Text helpers shared by the JSON value and record codecs.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kr::core::json::detail {

// "{msg} at line {} column {}", counted as bytes from the start of the line.
std::string with_position(std::string_view msg, std::string_view src, std::size_t at);

bool valid_utf8(std::string_view s) noexcept;
// Each byte that starts no well-formed sequence becomes U+FFFD.
std::string repair_utf8(std::string_view s);
void append_utf8(std::string& out, std::uint32_t code_point);

// A string as messages show what was found: quoted, with \n, \t, \", \\, \0
// and \u{..} for other control characters.
std::string debug_string(std::string_view s);
// A float as messages show what was found: shortest digits, "1.0", "1e20".
std::string display_f64(double d);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// Writers. Strings: the end of the run of bytes from `from` on that go out
// as they are, and the escape of a byte that does not (`room` holds it when
// it is a \u escape).
std::size_t plain_run(std::string_view s, std::size_t from) noexcept;
std::string_view escape_of(unsigned char c, char (&room)[6]) noexcept;
// Shortest round-trip floats, written at `out` (room for max_number_text);
// the end of the text.
inline constexpr std::size_t max_number_text = 32;
char* put_f32(char* out, float f);
char* put_f64(char* out, double d);

}  // namespace kr::core::json::detail
