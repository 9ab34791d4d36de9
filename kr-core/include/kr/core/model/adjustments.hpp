#pragma once
#include <optional>
#include <tuple>

#include "kr/core/json/json_codec.hpp"

namespace kr::core {

// Per-wallpaper playback, colour and framing adjustments. An empty JSON object
// gives the neutral record these defaults describe.
struct WallpaperAdjustments {
  float playback_rate = 1.0f;
  float brightness = 1.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  float hue_shift = 0.0f;  // degrees
  float vignette = 0.0f;
  float zoom = 1.0f;
  float offset_x = 0.0f;
  float offset_y = 0.0f;
  bool flip_h = false;
  bool flip_v = false;
  std::optional<bool> mute_override;     // replaces the global audio switch when set
  std::optional<float> volume_override;  // replaces the global volume when set

  friend bool operator==(const WallpaperAdjustments&, const WallpaperAdjustments&) = default;
};

// Every number limited to its working range; values inside stay bit for bit,
// a NaN passes through unchanged.
WallpaperAdjustments clamp_adjustments(const WallpaperAdjustments& a) noexcept;

// True when the record changes neither colours nor framing (playback rate and
// the audio overrides do not count), so the grading pass can be left out.
bool adjustments_are_identity(const WallpaperAdjustments& a) noexcept;

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::WallpaperAdjustments> {
  using T = WallpaperAdjustments;
  static constexpr std::string_view name = "WallpaperAdjustments";
  static constexpr auto fields = std::tuple{
      field("playbackRate", &T::playback_rate),
      field("brightness", &T::brightness),
      field("contrast", &T::contrast),
      field("saturation", &T::saturation),
      field("hueShift", &T::hue_shift),
      field("vignette", &T::vignette),
      field("zoom", &T::zoom),
      field("offsetX", &T::offset_x),
      field("offsetY", &T::offset_y),
      field("flipH", &T::flip_h),
      field("flipV", &T::flip_v),
      field("muteOverride", &T::mute_override),
      field("volumeOverride", &T::volume_override),
  };
};
