/*
 * Converts colours to and from hex text, picks a representative colour from an image, and reads
 * LED settings from parsed JSON. The picked colour is a weighted mean of pixels that favours
 * saturated, mid-bright ones and is returned as hex text.
 */
#include "kr/core/model/color.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kr/core/model/saturate.hpp"
#include "kr/core/model/text.hpp"

namespace kr::core {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint8_t> hex_pair(char hi, char lo) {
  const int h = hex_digit(hi);
  const int l = hex_digit(lo);
  if (h < 0 || l < 0) return std::nullopt;
  return static_cast<std::uint8_t>(h * 16 + l);
}

// Rounds half away from zero into 0..255.
std::uint8_t to_channel(double v) { return saturate_cast<std::uint8_t>(std::round(v)); }

}  // namespace

std::string format_hex_color(Rgb color) { return fmt::format("#{:02x}{:02x}{:02x}", color.r, color.g, color.b); }

// Surrounding white space and any number of leading # signs are accepted, but exactly six digits
// must remain, so #abc is refused.
std::optional<Rgb> parse_hex_color(std::string_view text) {
  std::string_view s = trim_white_space(text);
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  if (s.size() != 6) return std::nullopt;
  const auto r = hex_pair(s[0], s[1]);
  const auto g = hex_pair(s[2], s[3]);
  const auto b = hex_pair(s[4], s[5]);
  if (!r || !g || !b) return std::nullopt;
  return Rgb{*r, *g, *b};
}

std::optional<std::string> dominant_color(std::span<const std::uint8_t> bgra) {
  double sum_w = 0, sum_wr = 0, sum_wg = 0, sum_wb = 0;
  double sum_r = 0, sum_g = 0, sum_b = 0;
  std::uint64_t n = 0;
  // Pixels are four bytes in the order blue, green, red, alpha; an incomplete last one is ignored,
  // and nearly transparent ones are skipped.
  for (std::size_t i = 0; i + 4 <= bgra.size(); i += 4) {
    if (bgra[i + 3] < 16) continue;
    const double b8 = bgra[i], g8 = bgra[i + 1], r8 = bgra[i + 2];
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    const double t = (y < 0.08 || y > 0.92) ? 0.05 : std::max(0.05, 1.0 - 1.15 * std::fabs(y - 0.48));
    const double mx = std::max({r, g, b});
    const double mn = std::min({r, g, b});
    double c = 0.08;
    if (mx > 0.01) {
      const double s = (mx - mn) / mx;
      // Saturation counts squared. Pure red gets 3.58 times a brightness factor of about 0.69, so
      // 2.48; mid grey gets about 0.08, so one red pixel outweighs some thirty grey ones.
      c = 3.5 * s * s + 0.08;
    }
    const double w = c * t;
    sum_w += w;
    sum_wr += w * r8, sum_wg += w * g8, sum_wb += w * b8;
    sum_r += r8, sum_g += g8, sum_b += b8;
    ++n;
  }
  Rgb out;
  // A tiny total weight falls back to the plain mean: two black pixels weigh 0.004 each, 0.008
  // together.
  if (sum_w > 0.01) {
    out = {to_channel(sum_wr / sum_w), to_channel(sum_wg / sum_w), to_channel(sum_wb / sum_w)};
  } else if (n > 0) {
    const double dn = static_cast<double>(n);
    out = {to_channel(sum_r / dn), to_channel(sum_g / dn), to_channel(sum_b / dn)};
  } else {
    return std::nullopt;
  }
  return format_hex_color(out);
}

Result<LedSyncConfig> led_sync_from_value(const json::Value& value) { return from_json_value<LedSyncConfig>(value); }

Result<LedProvider> led_provider_from_value(const json::Value& value) { return from_json_value<LedProvider>(value); }

}  // namespace kr::core
