/*
 * Encodes bytes as unpadded base64url and decodes both that form and padded standard base64. The
 * two decoders check the length first, then share one strict loop and hand it their own lookup
 * table. That loop reports where and why it stopped: the base64url side reduces this to an empty
 * result, the standard side turns it into a message. Data URLs go to the standard decoder once the
 * part up to a comma is cut off.
 */
#include "kr/core/update/base64url.hpp"

#include <array>
#include <expected>

#include <fmt/format.h>

namespace kr::core {

namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::string_view standard_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of an alphabet: the index is a character's byte value, the entry its 6-bit value, or -1
// for a byte outside the alphabet. In the base64url table '-' gives 62 and '+' gives -1.
constexpr std::array<std::int8_t, 256> table_of(std::string_view letters) {
  std::array<std::int8_t, 256> t{};
  t.fill(-1);
  for (std::size_t i = 0; i < letters.size(); ++i) {
    t[static_cast<unsigned char>(letters[i])] = static_cast<std::int8_t>(i);
  }
  return t;
}
constexpr std::array<std::int8_t, 256> decode_table = table_of(alphabet);
constexpr std::array<std::int8_t, 256> standard_table = table_of(standard_alphabet);

struct DecodeFault {
  std::size_t offset;  // of the character at fault
  bool bad_symbol;     // outside the alphabet; else the last one's unused bits are not zero
};

// The bytes of `text`, four characters to three bytes. The bits left over at
// the end (2 or 4) pad the last character and must be zero, so that one byte
// string has one spelling.
std::expected<std::vector<std::uint8_t>, DecodeFault> decode_letters(std::string_view text,
                                                                     const std::array<std::int8_t, 256>& table) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::int8_t v = table[static_cast<unsigned char>(text[i])];
    if (v < 0) return std::unexpected(DecodeFault{i, true});
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      // Drop the bits just written, so that what remains at the end is the padding alone. For "QR"
      // (16, 17) acc reaches 1041: 1041 >> 4 gives byte 65 and the remainder 1 makes the text
      // invalid, where "QQ" leaves 0.
      acc &= (1u << bits) - 1;
    }
  }
  // Empty text leaves acc at 0, so size() - 1 does not wrap.
  if (acc != 0) return std::unexpected(DecodeFault{text.size() - 1, false});
  return out;
}

}  // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Length without padding, rounded up: 1 byte needs 2 characters, 2 need 3, 3 need 4.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    out.push_back(alphabet[(n >> 6) & 63]);
    out.push_back(alphabet[n & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    if (rest == 2) n |= std::uint32_t{bytes[i + 1]} << 8;
    out.push_back(alphabet[(n >> 18) & 63]);
    out.push_back(alphabet[(n >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(n >> 6) & 63]);
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
  // A final group of one character would carry only 6 bits: never a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  auto out = decode_letters(text, decode_table);
  if (!out) return std::nullopt;
  return std::move(*out);
}

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return fail(fmt::format("invalid input length {}", text.size()));
  // At most two '=' are taken off. Further ones stay in body and are reported as bad symbols:
  // "A===" leaves "A=" and ends as invalid padding.
  std::size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const std::string_view body = text.substr(0, text.size() - pad);
  auto out = decode_letters(body, standard_table);
  if (out) return std::move(*out);
  const auto byte = static_cast<unsigned char>(body[out.error().offset]);
  if (out.error().bad_symbol) {
    if (byte == '=') return fail("invalid padding");
    return fail(fmt::format("invalid symbol {} at offset {}", byte, out.error().offset));
  }
  return fail(fmt::format("invalid last symbol {} at offset {}", byte, out.error().offset));
}

Result<std::vector<std::uint8_t>> decode_data_url(std::string_view text, DataUrlComma which) {
  const auto comma = which == DataUrlComma::last ? text.rfind(',') : text.find(',');
  // Without a comma the whole text is taken as base64.
  return base64_decode(comma == std::string_view::npos ? text : text.substr(comma + 1));
}

}  // namespace kr::core
