#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <tuple>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/monitor_layout.hpp"

namespace kr::core {

// A transcoded copy of a video item.
struct MediaVariant {
  std::string label;  // "1080P", "4K"
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::filesystem::path path;
  std::optional<std::string> codec;

  friend bool operator==(const MediaVariant&, const MediaVariant&) = default;
};

// Pixel limits the engine passes to choose_media_variant.
inline constexpr std::uint32_t video_pixel_limit = 7680;
inline constexpr std::uint32_t image_pixel_limit = 16384;

// One file choose_media_variant may play; `path` points into the caller's data.
struct MediaCandidate {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  const std::filesystem::path* path = nullptr;
};

// The candidate list of an item, produced one at a time without allocating:
// the item's own file when its path is not empty (not checked for existence),
// then each variant whose path is not empty and whose file exists.
class MediaCandidates {
 public:
  MediaCandidates(const std::filesystem::path& own_path, std::uint32_t own_width, std::uint32_t own_height,
                  std::span<const MediaVariant> variants) noexcept
      : own_{own_width, own_height, own_path.empty() ? nullptr : &own_path}, variants_(variants) {}

  std::optional<MediaCandidate> next();

 private:
  MediaCandidate own_;
  std::span<const MediaVariant> variants_;
};

// The next candidate whose longer side is at most `limit`; the cursor moves
// past every candidate examined. None at the end.
std::optional<MediaCandidate> next_playable_variant(MediaCandidates& cursor, std::uint32_t limit);

// The file to play on a monitor: the item's own file or one of its variants
// whose file exists, the smallest that covers the monitor's longer side, else
// the largest. Falls back to the item's own path.
std::filesystem::path choose_media_variant(const std::filesystem::path& own_path, std::uint32_t own_width,
                                           std::uint32_t own_height, std::span<const MediaVariant> variants,
                                           std::uint32_t monitor_width, std::uint32_t monitor_height,
                                           std::uint32_t limit);

// Where a picture goes: the source rectangle in normalised coordinates and the
// destination rectangle in pixels.
struct Placement {
  float src_left = 0.0f;
  float src_top = 0.0f;
  float src_right = 1.0f;
  float src_bottom = 1.0f;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;

  friend bool operator==(const Placement&, const Placement&) = default;
};

Placement fit_rect(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t dst_width, std::uint32_t dst_height,
                   FitMode mode) noexcept;

// One monitor's share of a picture fitted to the bounding box of all monitors
// (the span layout); the region is the monitor relative to the box, and the
// result is relative to the region. None when nothing of the picture falls on it.
std::optional<Placement> clip_fit_rect(std::uint32_t src_width, std::uint32_t src_height, std::uint32_t area_width,
                                       std::uint32_t area_height, std::int32_t region_x, std::int32_t region_y,
                                       std::uint32_t region_width, std::uint32_t region_height, FitMode mode) noexcept;

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::MediaVariant> {
  using T = MediaVariant;
  static constexpr std::string_view name = "MediaVariant";
  static constexpr auto fields = std::tuple{
      field("label", &T::label), field("width", &T::width), field("height", &T::height),
      field("path", &T::path),   field("codec", &T::codec),
  };
};
