/*
 * Chooses which file of a wallpaper to play on a monitor and computes where its picture goes.
 * Selection pulls candidates one at a time from a cursor, drops those over the size limit and
 * keeps the best two matches in a single pass. Placement pairs a source crop in fractions of 0 to
 * 1 with a destination rectangle in pixels; clipping starts from the full placement and cuts it
 * down to one region.
 */
#include "kr/core/model/media.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <utility>

#include "kr/core/model/saturate.hpp"

namespace kr::core {

namespace {

std::uint32_t longer_side(const MediaCandidate& c) noexcept { return std::max(c.width, c.height); }
std::uint64_t area(const MediaCandidate& c) noexcept { return std::uint64_t{c.width} * std::uint64_t{c.height}; }

bool file_metadata_readable(const std::filesystem::path& p) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace

// Hands out the item's own file first, then the variants in list order. The candidate points at
// the path inside the variant list, so that list must outlive it.
std::optional<MediaCandidate> MediaCandidates::next() {
  if (own_.path) return std::exchange(own_, MediaCandidate{});
  while (!variants_.empty()) {
    const MediaVariant& v = variants_.front();
    variants_ = variants_.subspan(1);
    // Variants whose file cannot be found are skipped, so a deleted file cannot win the selection.
    if (!v.path.empty() && file_metadata_readable(v.path)) return MediaCandidate{v.width, v.height, &v.path};
  }
  return std::nullopt;
}

std::optional<MediaCandidate> next_playable_variant(MediaCandidates& cursor, std::uint32_t limit) {
  while (std::optional<MediaCandidate> c = cursor.next()) {
    if (longer_side(*c) <= limit) return c;
  }
  return std::nullopt;
}

// Prefers the smallest candidate whose longer side reaches the monitor's longer side, otherwise
// the largest one allowed. With files of 1280x720, 1920x1080 and 3840x2160 and a 1920x1080
// monitor, 1920x1080 wins; with a limit of 1280 only the first is left and is used.
std::filesystem::path choose_media_variant(const std::filesystem::path& own_path, std::uint32_t own_width,
                                           std::uint32_t own_height, std::span<const MediaVariant> variants,
                                           std::uint32_t monitor_width, std::uint32_t monitor_height,
                                           std::uint32_t limit) {
  const std::uint32_t target = std::max(monitor_width, monitor_height);
  std::optional<MediaCandidate> smallest_reaching, largest;
  MediaCandidates cursor(own_path, own_width, own_height, variants);
  while (std::optional<MediaCandidate> c = next_playable_variant(cursor, limit)) {
    // Strict on the way down keeps the earlier of equal areas, >= on the way
    // up the later one.
    if (longer_side(*c) >= target && (!smallest_reaching || area(*c) < area(*smallest_reaching))) smallest_reaching = c;
    if (!largest || area(*c) >= area(*largest)) largest = c;
  }
  if (smallest_reaching) return *smallest_reaching->path;
  if (largest) return *largest->path;
  // Nothing passed the limit, so the own file is returned even though it exceeds it.
  return own_path;
}

namespace {

// k = (1 - ratio) / 2 with the ratio taken in double and the rest in f32.
float crop_margin(double ratio) noexcept { return (1.0f - static_cast<float>(ratio)) * 0.5f; }

// One axis of the center fit: the source at one pixel per pixel, centred.
void center_axis(std::uint32_t src, std::uint32_t dst, float& src_lo, float& src_hi, std::int32_t& pos,
                 std::int32_t& len) noexcept {
  // The source fits on this axis: it is shown whole, with half the spare pixels in front. A source
  // of 800 on 1000 gives position 100 and length 800.
  if (dst >= src) {
    src_lo = 0.0f;
    src_hi = 1.0f;
    pos = saturate_cast<std::int32_t>((dst - src) / 2);
    len = saturate_cast<std::int32_t>(src);
  } else {
    // The source is too long, so equal parts are cut from both ends: 4000 on 2000 gives k = 0.25
    // and keeps 0.25 to 0.75.
    const float k = crop_margin(static_cast<double>(dst) / src);
    src_lo = k;
    src_hi = 1.0f - k;
    pos = 0;
    len = saturate_cast<std::int32_t>(dst);
  }
}

}  // namespace

Placement fit_rect(std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh, FitMode mode) noexcept {
  Placement p;
  p.width = saturate_cast<std::int32_t>(dw);
  p.height = saturate_cast<std::int32_t>(dh);
  // A zero size would divide by zero below; the placement keeps its default crop and the
  // destination size.
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return p;

  const double s = static_cast<double>(sw) / sh;
  const double d = static_cast<double>(dw) / dh;
  // Nearly equal ratios count as the same, so rounding noise cannot produce a hairline crop or
  // bar.
  const bool same_aspect = std::fabs(s - d) < 1e-6;
  switch (mode) {
    case FitMode::cover:
      if (same_aspect) break;
      // The source is wider than the destination, so its sides are cropped. A 32:9 source on 16:9
      // has d / s = 0.5 and k = 0.25, which keeps the middle half.
      if (s > d) {
        const float k = crop_margin(d / s);
        p.src_left = k;
        p.src_right = 1.0f - k;
      } else {
        const float k = crop_margin(s / d);
        p.src_top = k;
        p.src_bottom = 1.0f - k;
      }
      break;
    case FitMode::contain:
      if (same_aspect) break;
      if (s > d) {
        // Bars go above and below: 1920x1080 into 1600x1200 gives h = 900 and y = 150. The clamp
        // keeps a very flat source at least one pixel high and stops rounding from exceeding dh,
        // which would wrap the unsigned dh - h.
        const std::uint32_t h = std::clamp(saturate_cast<std::uint32_t>(std::round(dw / s)), std::uint32_t{1}, dh);
        p.y = saturate_cast<std::int32_t>((dh - h) / 2);
        p.height = saturate_cast<std::int32_t>(h);
      } else {
        const std::uint32_t w = std::clamp(saturate_cast<std::uint32_t>(std::round(s * dh)), std::uint32_t{1}, dw);
        p.x = saturate_cast<std::int32_t>((dw - w) / 2);
        p.width = saturate_cast<std::int32_t>(w);
      }
      break;
    case FitMode::stretch:
      break;
    case FitMode::center:
      center_axis(sw, dw, p.src_left, p.src_right, p.x, p.width);
      center_axis(sh, dh, p.src_top, p.src_bottom, p.y, p.height);
      break;
  }
  return p;
}

// Fits the source into the whole aw by ah area, then returns the part falling inside the region at
// (rx, ry), or nothing if they do not overlap.
std::optional<Placement> clip_fit_rect(std::uint32_t sw, std::uint32_t sh, std::uint32_t aw, std::uint32_t ah,
                                       std::int32_t rx, std::int32_t ry, std::uint32_t rw, std::uint32_t rh,
                                       FitMode mode) noexcept {
  const Placement p = fit_rect(sw, sh, aw, ah, mode);
  if (p.width <= 0 || p.height <= 0 || rw == 0 || rh == 0) return std::nullopt;

  // 64-bit edges: a region near the i32 limits must not overflow.
  const std::int64_t left = std::max<std::int64_t>(rx, p.x);
  const std::int64_t top = std::max<std::int64_t>(ry, p.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{rx} + rw, std::int64_t{p.x} + p.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{ry} + rh, std::int64_t{p.y} + p.height);
  // Rectangles that merely touch have a zero extent and count as no overlap.
  if (right - left <= 0 || bottom - top <= 0) return std::nullopt;

  const float span_x = p.src_right - p.src_left;
  const float span_y = p.src_bottom - p.src_top;
  const auto pw = static_cast<float>(p.width);
  const auto ph = static_cast<float>(p.height);
  Placement out;
  // Maps the cut edges back into source fractions in proportion. For a stretched picture 1920 wide
  // and a region starting at 960 with width 960, the crop runs from 0.5 to 1.
  out.src_left = p.src_left + span_x * static_cast<float>(left - p.x) / pw;
  out.src_right = p.src_left + span_x * static_cast<float>(right - p.x) / pw;
  out.src_top = p.src_top + span_y * static_cast<float>(top - p.y) / ph;
  out.src_bottom = p.src_top + span_y * static_cast<float>(bottom - p.y) / ph;
  // The result is relative to the region's own corner, not to the whole area.
  out.x = saturate_cast<std::int32_t>(left - rx);
  out.y = saturate_cast<std::int32_t>(top - ry);
  out.width = saturate_cast<std::int32_t>(right - left);
  out.height = saturate_cast<std::int32_t>(bottom - top);
  return out;
}

}  // namespace kr::core
