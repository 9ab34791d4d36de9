#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kr::core {

enum class LedProvider : std::uint8_t { openRgb, razerChroma, webhook };

// Lighting-sync settings (`Settings.ledSync`).
struct LedSyncConfig {
  bool enabled = false;
  LedProvider provider = LedProvider::openRgb;
  std::string host = "127.0.0.1";
  std::uint16_t port = 6742;
  std::string webhook_url;
  float brightness = 0.85f;
  float smoothing = 0.45f;

  friend bool operator==(const LedSyncConfig&, const LedSyncConfig&) = default;
};

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;

  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "#rrggbb" (blanks around, any number of leading '#', digits in either
// case) to its three bytes; none for anything else.
std::optional<Rgb> parse_hex_color(std::string_view text);

// Accent colour of a small BGRA picture (4 bytes per pixel; a trailing
// partial pixel is ignored): saturated mid-luma pixels weigh most. None when
// no pixel is opaque enough.
std::optional<std::string> dominant_color(std::span<const std::uint8_t> bgra);

}  // namespace kr::core
