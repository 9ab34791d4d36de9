/*
 * Loads a wallpaper picture into a canvas of the target size and uploads it as a texture.
 * load_image_texture drives decode_image_canvas, which computes a placement, crops and scales the
 * source, lays it on opaque black, then applies the zoom, offset and flip pass and finally the
 * colour grading. Both pixel passes work on tightly packed BGRA bytes and are skipped when the
 * clamped adjustments do not call for them. Errors travel back as Result values, and the functions
 * keep no state between calls.
 */
#include "kr/engine/image/image.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kr/core/package/storage.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

namespace fs = std::filesystem;
using kr::core::fail;
using kr::core::Result;
using kr::core::WallpaperAdjustments;

namespace {

// round() of a value known to be at least 0: halves go up, as round does,
// without a library call per channel.
inline int round_non_negative(float v) {
  // The cast cuts towards zero, which is the floor for such values: 2.5 gives 2 with a rest of 0.5
  // and becomes 3, while 2.4 stays 2.
  const int r = static_cast<int>(v);
  return v - static_cast<float>(r) >= 0.5f ? r + 1 : r;
}

// clamp(round(v), 0, 255); NaN gives 0.
inline std::uint8_t to_byte(float v) {
  // Written as a negated comparison because NaN fails any ordering test; it is caught here and
  // never reaches the integer cast, where it would be undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<std::uint8_t>(round_non_negative(v));
}

// The sample positions of one axis of the transform pass.
struct AxisSample {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  float f = 0;
};

// Maps each output index to a source position, scaling around the centre. With n = 5, s = 0.5 and
// no flip or offset, index 0 goes to 0.25 and thus position 1.0, index 1 to 0.375 and thus 1.5,
// which blends pixels 1 and 2 evenly. n must be at least 1, since n - 1 would wrap.
std::vector<AxisSample> axis_samples(std::uint32_t n, float s, bool flip, float offset) {
  std::vector<AxisSample> out(n);
  // A size of 1 counts as a divisor of 1.
  const float last = static_cast<float>(n - 1);
  const float divisor = n > 1 ? last : 1.0f;
  for (std::uint32_t i = 0; i < n; ++i) {
    float t = static_cast<float>(i) / divisor - 0.5f;
    if (flip) t = -t;
    t = t * s - offset + 0.5f;
    // Positions beyond the picture are held at its edge, so an offset repeats the border pixels;
    // NaN maps to the first one.
    t = (std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f)) * last;
    const auto i0 = std::min(static_cast<std::uint32_t>(std::floor(t)), n - 1);
    // On the last pixel there is no right neighbour: i1 stays at n - 1 and f is 0.
    out[i] = {i0, std::min(i0 + 1, n - 1), t - static_cast<float>(i0)};
  }
  return out;
}

}  // namespace

std::optional<kr::core::Placement> image_placement(const ImagePlacementInput& in, std::uint32_t image_width,
                                                   std::uint32_t image_height) {
  // In span mode the picture is fitted to the whole desktop box and this monitor gets its clipped
  // part; otherwise it is fitted to the monitor alone.
  if (in.layout == kr::core::LayoutMode::span) {
    return kr::core::clip_fit_rect(image_width, image_height, in.box_width, in.box_height, in.x, in.y, in.width,
                                   in.height, in.fit);
  }
  return kr::core::fit_rect(image_width, image_height, in.width, in.height, in.fit);
}

std::int32_t saturating_i32(float value) {
  if (std::isnan(value)) return 0;
  // The literal is rounded to 2147483648 as a float, so `>=` catches exactly the values whose cast
  // would overflow.
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

// Converts the fractional source edges to pixels; no value means that the whole picture is used.
// For a picture 4000 wide, edges 0.25 and 0.75 give x = 1000 and width 2000.
std::optional<PixelRect> image_crop_rect(const kr::core::Placement& p, PixelSize picture) {
  const bool whole = !(p.src_left > 0.0001f || p.src_top > 0.0001f || p.src_right < 0.9999f || p.src_bottom < 0.9999f);
  if (whole || picture.width == 0 || picture.height == 0) return std::nullopt;
  const auto w = static_cast<std::int64_t>(picture.width);
  const auto h = static_cast<std::int64_t>(picture.height);
  const auto r = [](float v) { return static_cast<std::int64_t>(saturating_i32(std::round(v))); };
  // Capping the start at w - 1 leaves room for at least one column, so the range 1..w - x for the
  // width below is valid.
  const std::int64_t x = std::clamp<std::int64_t>(r(p.src_left * static_cast<float>(w)), 0, w - 1);
  const std::int64_t y = std::clamp<std::int64_t>(r(p.src_top * static_cast<float>(h)), 0, h - 1);
  const std::int64_t cw = std::clamp<std::int64_t>(r((p.src_right - p.src_left) * static_cast<float>(w)), 1, w - x);
  const std::int64_t ch = std::clamp<std::int64_t>(r((p.src_bottom - p.src_top) * static_cast<float>(h)), 1, h - y);
  return PixelRect{static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(cw),
                   static_cast<std::uint32_t>(ch)};
}

void copy_into_canvas(BgraImage& canvas, const BgraImage& scaled, std::int32_t x, std::int32_t y) {
  const std::int64_t cw = canvas.width, ch = canvas.height;
  // Columns left of the canvas are skipped, not shifted into it.
  const std::int64_t first_col = std::max<std::int64_t>(0, -std::int64_t{x});
  const std::int64_t start = std::max<std::int64_t>(x, 0);
  // With x = -100, a scaled width of 300 and a canvas width of 150, copying starts at source
  // column 100 and takes min(200, 150) = 150 columns.
  const std::int64_t count = std::min<std::int64_t>(std::int64_t{scaled.width} - first_col, cw - start);
  if (count <= 0) return;
  for (std::int64_t r = 0; r < scaled.height; ++r) {
    const std::int64_t row = std::int64_t{y} + r;
    if (row < 0 || row >= ch) continue;
    std::memcpy(canvas.pixels.data() + (row * cw + start) * 4,
                scaled.pixels.data() + (r * std::int64_t{scaled.width} + first_col) * 4,
                static_cast<std::size_t>(count) * 4);
  }
}

bool image_transform_needed(const WallpaperAdjustments& a) {
  // |zoom − 1| ≥ 0.005 against the zoom itself: in single precision 1.005 − 1
  // falls just below 0.005, and a configured 1.005 must zoom.
  return a.zoom >= 1.005f || a.zoom <= 0.995f || std::fabs(a.offset_x) >= 0.002f || std::fabs(a.offset_y) >= 0.002f ||
         a.flip_h || a.flip_v;
}

std::vector<std::uint8_t> transform_image_pixels(std::span<const std::uint8_t> canvas, std::uint32_t width,
                                                 std::uint32_t height, const WallpaperAdjustments& a) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  // An empty size or too short an input gives back the zeroed buffer. The return also keeps
  // axis_samples from being called with 0.
  if (width == 0 || height == 0 || canvas.size() < out.size()) return out;
  // Zoom 2 gives 0.5, so the middle half of the canvas fills the output; a zoom below 1 is treated
  // as 1.
  const float s = 1.0f / std::max(a.zoom, 1.0f);
  // Row and column positions do not depend on each other, so each axis is computed once, not per
  // pixel.
  const auto rows = axis_samples(height, s, a.flip_v, a.offset_y);
  const auto cols = axis_samples(width, s, a.flip_h, a.offset_x);
  const std::size_t pitch = static_cast<std::size_t>(width) * 4;
  std::uint8_t* dst = out.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto& ry = rows[y];
    const std::uint8_t* r0 = canvas.data() + ry.i0 * pitch;
    const std::uint8_t* r1 = canvas.data() + ry.i1 * pitch;
    const float fy = ry.f;
    for (std::uint32_t x = 0; x < width; ++x, dst += 4) {
      const auto& cx = cols[x];
      const std::size_t o0 = cx.i0 * 4, o1 = cx.i1 * 4;
      const float fx = cx.f;
      for (int c = 0; c < 3; ++c) {
        const float bottom = r1[o1 + c] * fx + r1[o0 + c] * (1.0f - fx);
        const float top = r0[o1 + c] * fx + r0[o0 + c] * (1.0f - fx);
        dst[c] = to_byte(bottom * fy + top * (1.0f - fy));
      }
      dst[3] = 255;
    }
  }
  return out;
}

// Grades in place, each step working on the result of the one before: brightness and contrast,
// saturation, hue, vignette. Values may leave 0..1 in between and are clamped only when stored.
void grade_image_pixels(std::span<std::uint8_t> canvas, std::uint32_t width, std::uint32_t height,
                        const WallpaperAdjustments& a) {
  if (width == 0 || height == 0 || canvas.size() < static_cast<std::size_t>(width) * height * 4) return;
  const bool hue = std::fabs(a.hue_shift) >= 0.5f;
  const float theta = a.hue_shift * 0.017453292f;
  const float cos_t = std::cos(theta), sin_t = std::sin(theta), k = 0.57735026f;
  // The hue shift, converted from degrees to radians, turns the colour around the grey axis. A
  // grey r = g = b keeps its value: the differences vanish and cos_t * r + 3r * (1 - cos_t) / 3 is
  // r.
  const float ks = k * sin_t, keep = (1.0f - cos_t) / 3.0f;
  const bool vignette = a.vignette >= 0.005f;
  // The vignette's horizontal distances, once per column.
  std::vector<float> dx2(vignette ? width : 0);
  for (std::uint32_t x = 0; x < dx2.size(); ++x) {
    const float dx = static_cast<float>(x) / static_cast<float>(width) - 0.5f;
    dx2[x] = dx * dx;
  }
  std::uint8_t* p = canvas.data();  // B, G, R, A
  for (std::uint32_t y = 0; y < height; ++y) {
    const float dy = static_cast<float>(y) / static_cast<float>(height) - 0.5f;
    const float dy2 = dy * dy;
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      float r = (p[2] / 255.0f * a.brightness - 0.5f) * a.contrast + 0.5f;
      float g = (p[1] / 255.0f * a.brightness - 0.5f) * a.contrast + 0.5f;
      float b = (p[0] / 255.0f * a.brightness - 0.5f) * a.contrast + 0.5f;
      const float luma = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      // Saturation 0 leaves the luma alone, which is grey; 1 changes nothing.
      r = (r - luma) * a.saturation + luma;
      g = (g - luma) * a.saturation + luma;
      b = (b - luma) * a.saturation + luma;
      if (hue) {
        const float avg = (r + g + b) * keep;
        const float r2 = cos_t * r + ks * (b - g) + avg;
        const float g2 = cos_t * g + ks * (r - b) + avg;
        // The new red and green wait in r2 and g2 because this line still needs the old ones.
        b = cos_t * b + ks * (g - r) + avg;
        r = r2;
        g = g2;
      }
      if (vignette) {
        // Within 0.25 of the centre nothing darkens. At the top left corner the distance is 0.707,
        // d is about 0.83, and a vignette of 0.5 leaves a factor of about 0.58.
        const float d = std::clamp((std::sqrt(dx2[x] + dy2) - 0.25f) / 0.55f, 0.0f, 1.0f);
        const float m = std::clamp(1.0f - d * a.vignette, 0.0f, 1.0f);
        r *= m;
        g *= m;
        b *= m;
      }
      p[2] = to_byte(std::clamp(r, 0.0f, 1.0f) * 255.0f);
      p[1] = to_byte(std::clamp(g, 0.0f, 1.0f) * 255.0f);
      p[0] = to_byte(std::clamp(b, 0.0f, 1.0f) * 255.0f);
    }
  }
}

Result<BgraImage> decode_image_canvas(const fs::path& path, std::uint32_t target_width, std::uint32_t target_height,
                                      const ImagePlacementInput& placement, const WallpaperAdjustments& adjustments,
                                      const ImageOpener& open, PixelSize* picture) {
  const WallpaperAdjustments a = kr::core::clamp_adjustments(adjustments);
  auto decoder = open(path);
  if (!decoder) {
    return fail(fmt::format("无法解码图片 ({}): {}", kr::core::path_display_text(path), decoder.error().message));
  }
  const PixelSize size = (*decoder)->size();
  // Filled in before the size check, so the caller receives the source size even if that check
  // fails.
  if (picture != nullptr) *picture = size;
  if (size.width == 0 || size.height == 0) return fail("图片尺寸无效");

  BgraImage canvas;
  canvas.width = std::max(target_width, 1u);
  canvas.height = std::max(target_height, 1u);
  const std::size_t bytes = static_cast<std::size_t>(canvas.width) * canvas.height * 4;
  const auto place = image_placement(placement, size.width, size.height);
  if (place && place->width > 0 && place->height > 0) {
    const PixelRect crop = image_crop_rect(*place, size).value_or(PixelRect{0, 0, size.width, size.height});
    auto scaled = (*decoder)->scale_region(
        crop, {static_cast<std::uint32_t>(place->width), static_cast<std::uint32_t>(place->height)});
    if (!scaled) return std::unexpected(scaled.error());
    // The decoder is no longer needed once the scaled pixels exist; releasing it before the canvas
    // is allocated lowers peak memory.
    decoder->reset();
    if (place->x == 0 && place->y == 0 && scaled->width == canvas.width && scaled->height == canvas.height) {
      // The picture covers the canvas: it is the canvas (no second buffer).
      canvas.pixels = std::move(scaled->pixels);
    } else {
      canvas.pixels.assign(bytes, 0);
      // Starting at byte 3 in steps of 4 sets only alpha, turning the zeroed buffer into opaque
      // black.
      for (std::size_t i = 3; i < bytes; i += 4) canvas.pixels[i] = 255;
      copy_into_canvas(canvas, *scaled, place->x, place->y);
    }
  } else {
    canvas.pixels.assign(bytes, 0);
    for (std::size_t i = 3; i < bytes; i += 4) canvas.pixels[i] = 255;
  }
  if (image_transform_needed(a)) canvas.pixels = transform_image_pixels(canvas.pixels, canvas.width, canvas.height, a);
  // Grading follows the transform so that the vignette is centred on the canvas and does not move
  // with zoom or offset.
  if (!kr::core::adjustments_are_identity(a)) grade_image_pixels(canvas.pixels, canvas.width, canvas.height, a);
  return canvas;
}

Result<std::unique_ptr<platform::Texture>> load_image_texture(platform::RenderDevice& device, const fs::path& path,
                                                              std::uint32_t target_width, std::uint32_t target_height,
                                                              const ImagePlacementInput& placement,
                                                              const WallpaperAdjustments& adjustments,
                                                              const ImageOpener& open) {
  // The image library has to be running before the opener is used, so a failed start ends the load
  // here.
  if (auto started = start_image_library(); !started) return std::unexpected(started.error());
  PixelSize picture;
  auto canvas = decode_image_canvas(path, target_width, target_height, placement, adjustments, open, &picture);
  if (!canvas) return std::unexpected(canvas.error());
  auto texture = device.create_texture(canvas->width, canvas->height);
  if (!texture) return fail("创建图片 D3D11 纹理失败: " + texture.error().message);
  // A successful result can still hold a null pointer, which must not reach the upload below.
  if (*texture == nullptr) return fail("CreateTexture2D 返回空");
  (*texture)->upload_bgra(canvas->pixels);
  log_info(log_target::image, "已加载图片壁纸 {} ({}x{} -> {}x{})", kr::core::path_display_text(path), picture.width,
           picture.height, canvas->width, canvas->height);
  return std::move(*texture);
}

}  // namespace kr::engine
