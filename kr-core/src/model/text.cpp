/*
 * Provides UTF-8 text helpers: validation and repair, white space handling, prefixes and
 * lower-casing. The white space and prefix functions walk the text through one decoder that always
 * advances by at least one byte, so they finish on malformed input and keep its bytes as they are.
 * Functions returning string views point into the caller's text, which must stay alive. Full
 * Unicode lower-casing goes through ICU and returns the text unchanged if that fails.
 */
#include "kr/core/model/text.hpp"

#include <unicode/ucasemap.h>
#include <unicode/utypes.h>

#include <memory>

#include "json/json_internal.hpp"

namespace kr::core {

bool is_valid_utf8(std::string_view text) noexcept { return json::detail::valid_utf8(text); }

// Changes A to Z and no other byte, so multi-byte characters stay intact and the length is the
// same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  return json::detail::valid_utf8(text) ? std::string(text) : json::detail::repair_utf8(text);
}

namespace {

// Decodes one UTF-8 character at `i`; an invalid or truncated sequence
// yields U+FFFD over one byte, so every byte belongs to exactly one unit.
struct Decoded {
  char32_t cp;
  std::size_t len;
};

// Requires i to be below s.size(), since the first byte is read without a check.
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Lead bytes C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1Fu, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0Fu, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07u, min = 0x10000;
  } else {
    return {0xFFFD, 1};
  }
  // Comparing against the remaining length keeps the loop below from reading past the end of the
  // view.
  if (s.size() - i < len) return {0xFFFD, 1};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0u) != 0x80u) return {0xFFFD, 1};
    cp = (cp << 6) | (b & 0x3Fu);
  }
  // Refuses overlong forms, surrogates and values beyond Unicode. E0 80 80, for instance, has
  // valid continuation bytes but decodes to 0, below the minimum of 0x800.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0xFFFD, 1};
  return {cp, len};
}

bool is_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Scans forward once, noting the first non-space character and the end of the latest one; spaces
// between them are kept. A begin equal to text.size() means none was found.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!is_unicode_white_space(d.cp)) {
      if (begin == text.size()) begin = i;
      end = i + d.len;
    }
    i += d.len;
  }
  if (begin == text.size()) return text.substr(text.size());
  return text.substr(begin, end - begin);
}

std::string remove_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!is_unicode_white_space(d.cp)) out.append(text.substr(i, d.len));
    i += d.len;
  }
  return out;
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Counts characters, not bytes, so a multi-byte sequence is never cut: two characters of "aéb" are
// three bytes. An invalid byte counts as one character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_chars) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < max_chars && i < text.size(); ++n) i += decode_at(text, i).len;
  return text.substr(0, i);
}

std::string to_lower_unicode(std::string_view text) {
  // Pure ASCII needs no case map, which spares the ICU call and its allocation.
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // ICU takes 32-bit lengths; a text that long is no program name.
  if (text.size() > 0x0FFFFFFF) return std::string(text);
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &err));
  if (U_FAILURE(err) || !map) return std::string(text);
  // Lower-casing can grow a text (U+0130 becomes two characters); ICU
  // reports the size it needs when the first guess is short.
  std::string out(text.size() + 16, '\0');
  // Two attempts at most: the second runs with the size ICU asked for in the first.
  for (int attempt = 0; attempt < 2; ++attempt) {
    err = U_ZERO_ERROR;
    const int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                           static_cast<int32_t>(text.size()), &err);
    // On overflow n is the full length needed; the extra byte leaves room for a terminator.
    if (err == U_BUFFER_OVERFLOW_ERROR && n > 0) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(err) || n < 0) return std::string(text);
    // Cuts off the unused tail, since the buffer was made larger than the text.
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::string(text);
}

// The index must lie inside the text, as the decoder reads that byte at once.
std::size_t utf8_char_length(std::string_view text, std::size_t at) { return decode_at(text, at).len; }

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = text.size();  // none open
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (is_unicode_white_space(d.cp)) {
      // A word is closed only if one is open, so runs of spaces and leading spaces produce no
      // empty words.
      if (start != text.size()) words.push_back(text.substr(start, i - start));
      start = text.size();
    } else if (start == text.size()) {
      start = i;
    }
    i += d.len;
  }
  // The last word has no space after it to close it.
  if (start != text.size()) words.push_back(text.substr(start));
  return words;
}

}  // namespace kr::core
