#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kr::core {

// Text helpers shared by the model. Strings are UTF-8; bytes that do not form
// a valid sequence are treated as single characters and kept as they are.

// True when the bytes are well-formed UTF-8 (no surrogates, no overlong forms).
bool is_valid_utf8(std::string_view text) noexcept;

// The text with each byte that starts no well-formed sequence replaced by
// U+FFFD (for showing names that are not UTF-8).
std::string to_valid_utf8(std::string_view text);

// The text with A-Z turned to a-z; every other byte kept.
std::string ascii_lower(std::string_view text);

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes White_Space characters at both ends.
std::string_view trim_white_space(std::string_view text);

// The text without any White_Space character, wherever it stands.
std::string remove_white_space(std::string_view text);

// True when the text holds nothing but White_Space characters (or nothing).
bool is_blank(std::string_view text);

// The first `max_chars` characters (Unicode scalar values) of the text.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars);

// Full Unicode lower-case mapping (one character may become several),
// context-sensitive final sigma included.
std::string to_lower_unicode(std::string_view text);

// The length in bytes of the character that starts at byte `at` (1 for a
// byte that starts no well-formed sequence).
std::size_t utf8_char_length(std::string_view text, std::size_t at);

// The words between runs of White_Space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace kr::core
