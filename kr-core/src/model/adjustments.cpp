/*
 * Limits wallpaper adjustments to their supported ranges and tells whether the picture settings
 * are close enough to neutral to change nothing noticeable. Both functions work on the value
 * passed in and keep no state.
 */
#include "kr/core/model/adjustments.hpp"

#include <algorithm>
#include <cmath>

namespace kr::core {

WallpaperAdjustments clamp_adjustments(const WallpaperAdjustments& a) noexcept {
  // std::clamp compares with <, so a NaN comes back unchanged.
  WallpaperAdjustments out = a;
  out.playback_rate = std::clamp(a.playback_rate, 0.25f, 2.0f);
  out.brightness = std::clamp(a.brightness, 0.4f, 1.6f);
  out.contrast = std::clamp(a.contrast, 0.5f, 1.6f);
  out.saturation = std::clamp(a.saturation, 0.0f, 1.8f);
  out.hue_shift = std::clamp(a.hue_shift, -180.0f, 180.0f);
  out.vignette = std::clamp(a.vignette, 0.0f, 0.8f);
  out.zoom = std::clamp(a.zoom, 1.0f, 2.5f);
  out.offset_x = std::clamp(a.offset_x, -0.5f, 0.5f);
  out.offset_y = std::clamp(a.offset_y, -0.5f, 0.5f);
  // An absent override stays absent rather than becoming a number.
  if (a.volume_override) out.volume_override = std::clamp(*a.volume_override, 0.0f, 1.0f);
  return out;
}

// Playback rate and volume are not looked at. A brightness of 1.004 still counts as neutral and
// 1.01 does not; a NaN fails its comparison, so it is never neutral.
bool adjustments_are_identity(const WallpaperAdjustments& a) noexcept {
  constexpr float factor_tol = 0.005f;
  constexpr float hue_tol = 0.5f;
  constexpr float offset_tol = 0.002f;
  return std::fabs(a.brightness - 1.0f) < factor_tol && std::fabs(a.contrast - 1.0f) < factor_tol &&
         std::fabs(a.saturation - 1.0f) < factor_tol && std::fabs(a.hue_shift) < hue_tol && a.vignette < factor_tol &&
         std::fabs(a.zoom - 1.0f) < factor_tol && std::fabs(a.offset_x) < offset_tol &&
         std::fabs(a.offset_y) < offset_tol && !a.flip_h && !a.flip_v;
}

}  // namespace kr::core
