#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kr/core/json/json_codec.hpp"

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
// The six-digit form "#rrggbb", lower case.
std::string format_hex_color(Rgb color);

// The value readers of the lighting test command's `config` argument (and
// of `ledSync` inside a settings value) and of its provider.
Result<LedSyncConfig> led_sync_from_value(const json::Value& value);
inline Result<LedSyncConfig> led_sync_config_from_value(const json::Value& value) { return led_sync_from_value(value); }
Result<LedProvider> led_provider_from_value(const json::Value& value);

// Accent colour of a small BGRA picture (4 bytes per pixel; a trailing
// partial pixel is ignored): saturated mid-luma pixels weigh most. None when
// no pixel is opaque enough.
std::optional<std::string> dominant_color(std::span<const std::uint8_t> bgra);

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::LedProvider> {
  static constexpr std::array names{
      enum_name("openRgb", LedProvider::openRgb),
      enum_name("razerChroma", LedProvider::razerChroma),
      enum_name("webhook", LedProvider::webhook),
  };
};

template <>
struct kr::core::json::Describe<kr::core::LedSyncConfig> {
  static constexpr std::string_view name = "LedSyncConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &LedSyncConfig::enabled),
      field("provider", &LedSyncConfig::provider),
      field("host", &LedSyncConfig::host),
      field("port", &LedSyncConfig::port),
      field("webhookUrl", &LedSyncConfig::webhook_url),
      field("brightness", &LedSyncConfig::brightness),
      field("smoothing", &LedSyncConfig::smoothing),
  };
};
