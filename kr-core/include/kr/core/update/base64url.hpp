#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/error.hpp"

// Base64 with the URL-safe alphabet (A-Z, a-z, 0-9, "-", "_") and no padding,
// as signed envelopes and tokens carry it.
namespace kr::core {

std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Strict: nothing but the alphabet, no "=", no length that leaves a lone
// character, and the unused low bits of the last character zero. Any other
// text gives nothing, so one byte string has exactly one spelling.
std::optional<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// Standard Base64 (RFC 4648: "+" and "/", "=" padding required), as data
// URLs carry it; as strict as the URL-safe reader. Errors name the first
// fault: "invalid input length {n}", "invalid symbol {byte} at offset {n}",
// "invalid padding", "invalid last symbol {byte} at offset {n}".
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

// Which comma of a data URL starts its payload: callers differ, and only a
// text with more than one comma (not a well-formed data URL) tells them apart.
enum class DataUrlComma { last, first };

// The bytes of a data URL ("data:image/png;base64,...": the text after its
// last, or first, comma) or of bare Base64 (no comma), by base64_decode.
Result<std::vector<std::uint8_t>> decode_data_url(std::string_view text, DataUrlComma comma = DataUrlComma::last);

}  // namespace kr::core
