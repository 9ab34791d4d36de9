/*
 * Checks the wallpaper grade by making the same picture twice: once with the GPU pass into an
 * offscreen target that is read back as BGRA, and once in plain C++ on the CPU. Both sides take
 * their numbers from grade_constants, so a separate test pins those constants, clamping included,
 * and the picture comparison rests on it. The GPU tests share one path: upload the pattern, run
 * grade_pass, then read the target. The device belongs to the fixture and so outlives the
 * pipelines and textures that a test body creates.
 */
#include "kr/engine/render/grade.hpp"
#include "support/headless_device.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace kr::engine {
namespace {

using kr::core::WallpaperAdjustments;
using platform::RenderDevice;

constexpr std::uint32_t kW = 64, kH = 48;

// A smooth test pattern (BGRA): red across, green down, blue in a wave.
std::vector<std::uint8_t> test_pattern() {
  // Red runs from 20 to 235, green from 230 down to 30, and blue stays within 28 to 228. No colour
  // channel touches 0 or 255, so clipping in a result comes from the grade and not from the
  // source.
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  for (std::uint32_t y = 0; y < kH; ++y) {
    for (std::uint32_t x = 0; x < kW; ++x) {
      const std::size_t i = (std::size_t{y} * kW + x) * 4;
      px[i + 2] = static_cast<std::uint8_t>(20 + 215 * x / (kW - 1));
      px[i + 1] = static_cast<std::uint8_t>(230 - 200 * y / (kH - 1));
      px[i + 0] = static_cast<std::uint8_t>(128 + 100 * std::sin((x + y) * 0.08));
      px[i + 3] = 255;
    }
  }
  return px;
}

struct Rgb {
  float r, g, b;
};

// Bilinear sample with clamped edges, at texel centres as the GPU does.
Rgb sample(const std::vector<std::uint8_t>& px, float u, float v) {
  // A pixel centre u = (x + 0.5) / kW gives fx = x, which returns that texel unblended. At u = 0
  // fx is -0.5, so floor gives -1 and ax 0.5; a plain cast would give 0 and a negative weight.
  const float fx = std::clamp(u, 0.0f, 1.0f) * kW - 0.5f, fy = std::clamp(v, 0.0f, 1.0f) * kH - 0.5f;
  const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
  const float ax = fx - x0, ay = fy - y0;
  const auto texel = [&](int x, int y, int c) {
    x = std::clamp(x, 0, static_cast<int>(kW) - 1);
    y = std::clamp(y, 0, static_cast<int>(kH) - 1);
    return px[(static_cast<std::size_t>(y) * kW + x) * 4 + c] / 255.0f;
  };
  const auto chan = [&](int c) {
    const float top = texel(x0, y0, c) * (1 - ax) + texel(x0 + 1, y0, c) * ax;
    const float bottom = texel(x0, y0 + 1, c) * (1 - ax) + texel(x0 + 1, y0 + 1, c) * ax;
    return top * (1 - ay) + bottom * ay;
  };
  return {chan(2), chan(1), chan(0)};
}

float smoothstep(float a, float b, float x) {
  const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// The grade maths on the CPU, for one screen pixel.
Rgb reference(const std::vector<std::uint8_t>& px, const GradeCB& cb, float u, float v) {
  float fx = u - 0.5f, fy = v - 0.5f;
  const float flip = cb.u_frame[3];
  // The flip code is 0 for none, 1 for horizontal, 2 for vertical and 3 for both. It travels as a
  // float, so the comparisons sit halfway between the codes.
  if ((flip > 0.5f && flip < 1.5f) || flip > 2.5f) fx = -fx;
  if (flip > 1.5f) fy = -fy;
  const float zoom = std::max(cb.u_frame[0], 1.0f);
  // The offset is taken off after the flip and the zoom, so it is neither mirrored nor scaled. At
  // u = 0 with a horizontal flip, zoom 1.5 and offset 0.1, fx goes 0.5, 0.333, 0.233 and ends at
  // 0.733.
  fx = fx / zoom - cb.u_frame[1] + 0.5f;
  fy = fy / zoom - cb.u_frame[2] + 0.5f;
  const Rgb c = sample(px, fx, fy);
  float col[3] = {c.r, c.g, c.b};
  // From here on values may leave 0..1; they are clamped once, after the vignette. Clamping
  // earlier would change what the later steps compute.
  for (float& k : col) k = (k * cb.u_grade1[0] - 0.5f) * cb.u_grade1[1] + 0.5f;
  const float luma = 0.2126f * col[0] + 0.7152f * col[1] + 0.0722f * col[2];
  for (float& k : col) k = luma + (k - luma) * cb.u_grade1[2];
  const float hue = cb.u_grade1[3];
  if (std::fabs(hue) > 0.005f) {
    // Rotates the colour about the grey axis (1, 1, 1) / sqrt(3), k being each component of that
    // unit vector. A grey has no cross product and comes out unchanged.
    const float k = 0.57735f, cs = std::cos(hue), sn = std::sin(hue);
    const float dot = k * (col[0] + col[1] + col[2]);
    const float cross[3] = {k * (col[2] - col[1]), k * (col[0] - col[2]), k * (col[1] - col[0])};
    for (int i = 0; i < 3; ++i) col[i] = col[i] * cs + cross[i] * sn + k * dot * (1 - cs);
  }
  if (cb.u_grade2[0] > 0.005f) {
    // The distance uses the screen position u, v and not the moved fx, fy, so the dark edge stays
    // put while the picture is zoomed, shifted or flipped.
    const float d = std::hypot(u - 0.5f, v - 0.5f);
    const float f = std::clamp(1 - smoothstep(0.24f, 0.78f, d) * cb.u_grade2[0], 0.0f, 1.0f);
    for (float& k : col) k *= f;
  }
  for (float& k : col) k = std::clamp(k, 0.0f, 1.0f);
  return {col[0], col[1], col[2]};
}

class GradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = test::headless_render_device();
    // GoogleTest evaluates the streamed text only on failure, so error() is not reached for a good
    // result. A fatal failure in SetUp also skips the test body, which may therefore use device_
    // unchecked.
    ASSERT_TRUE(d) << d.error().message;
    device_ = std::move(*d);
  }
  std::unique_ptr<RenderDevice> device_;
};

// Most inputs lie outside their range to show the limits, such as brightness 9 becoming 1.6 and
// zoom 3 becoming 2.5. The hue of 90 degrees arrives in radians, and both flips together give code
// 3.
TEST_F(GradeTest, ConstantsFromClampedAdjustments) {
  WallpaperAdjustments a;
  a.brightness = 9;
  a.contrast = 0.1f;
  a.saturation = 2;
  a.hue_shift = 90;
  a.vignette = 1;
  a.zoom = 3;
  a.offset_x = -0.7f;
  a.offset_y = 0.25f;
  a.flip_h = true;
  a.flip_v = true;
  const GradeCB cb = grade_constants(a);
  EXPECT_FLOAT_EQ(cb.u_grade1[0], 1.6f);
  EXPECT_FLOAT_EQ(cb.u_grade1[1], 0.5f);
  EXPECT_FLOAT_EQ(cb.u_grade1[2], 1.8f);
  EXPECT_NEAR(cb.u_grade1[3], 1.5707963f, 1e-5);
  EXPECT_EQ(cb.u_grade2, (std::array<float, 4>{0.8f, 0, 0, 0}));
  EXPECT_EQ(cb.u_frame, (std::array<float, 4>{2.5f, -0.5f, 0.25f, 3.0f}));
  a.flip_h = false;
  EXPECT_FLOAT_EQ(grade_constants(a).u_frame[3], 2.0f);
}

TEST_F(GradeTest, GradeBufferOnlyWhenNeededAndAtLeastOnePixel) {
  MonitorInfo monitor;
  EXPECT_EQ(create_grade_buffer(false, *device_, monitor), nullptr);
  auto buffer = create_grade_buffer(true, *device_, monitor);  // a 0 x 0 monitor
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->width(), 1u);
  EXPECT_EQ(buffer->height(), 1u);
}

TEST_F(GradeTest, PassMatchesTheCpuReference) {
  auto pipeline = create_grade_pipeline(*device_);
  ASSERT_TRUE(pipeline.has_value());
  auto source = device_->create_texture(kW, kH);
  auto target = device_->create_offscreen_chain(kW, kH);
  ASSERT_TRUE(source && target);
  const auto pattern = test_pattern();
  (*source)->upload_bgra(pattern);

  struct Case {
    const char* name;
    WallpaperAdjustments a;
  };
  // Starts each case from default adjustments, so a failure points at the fields that the case
  // sets.
  const auto with = [](auto change) {
    WallpaperAdjustments a;
    change(a);
    return a;
  };
  // A hue shift of 0.2 degrees is about 0.0035 radians, under the 0.005 threshold, so that case
  // expects no rotation at all.
  const Case cases[] = {
      {"identity", {}},
      {"brightness low", with([](auto& a) { a.brightness = 0.4f; })},
      {"brightness high", with([](auto& a) { a.brightness = 1.6f; })},
      {"contrast low", with([](auto& a) { a.contrast = 0.5f; })},
      {"contrast high", with([](auto& a) { a.contrast = 1.6f; })},
      {"grey", with([](auto& a) { a.saturation = 0; })},
      {"saturated", with([](auto& a) { a.saturation = 1.8f; })},
      {"hue -180", with([](auto& a) { a.hue_shift = -180; })},
      {"hue 180", with([](auto& a) { a.hue_shift = 180; })},
      {"hue below threshold", with([](auto& a) { a.hue_shift = 0.2f; })},
      {"vignette", with([](auto& a) { a.vignette = 0.8f; })},
      {"zoom max", with([](auto& a) { a.zoom = 2.5f; })},
      {"offset edge", with([](auto& a) {
         // Half the screen samples beyond the source here: u - 0.5 is negative on the left and v +
         // 0.5 passes 1 at the bottom, which exercises the clamped edges.
         a.offset_x = 0.5f;
         a.offset_y = -0.5f;
       })},
      {"flip h", with([](auto& a) { a.flip_h = true; })},
      {"flip v", with([](auto& a) { a.flip_v = true; })},
      {"flip both", with([](auto& a) {
         a.flip_h = true;
         a.flip_v = true;
       })},
      {"everything", with([](auto& a) {
         a.brightness = 1.2f;
         a.contrast = 1.3f;
         a.saturation = 0.6f;
         a.hue_shift = 45;
         a.vignette = 0.5f;
         a.zoom = 1.5f;
         a.offset_x = 0.1f;
         a.flip_h = true;
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    grade_pass(*device_, *pipeline, **source, **target, c.a);
    const auto out = device_->read_bgra(**target);
    const GradeCB cb = grade_constants(c.a);
    // Keeps the largest channel error of all 3072 pixels, so a bad case reports one number instead
    // of thousands of failures.
    int worst = 0;
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        const Rgb want = reference(pattern, cb, (x + 0.5f) / kW, (y + 0.5f) / kH);
        const std::size_t i = (std::size_t{y} * kW + x) * 4;
        const int diffs[3] = {std::abs(out[i + 2] - static_cast<int>(std::lround(want.r * 255))),
                              std::abs(out[i + 1] - static_cast<int>(std::lround(want.g * 255))),
                              std::abs(out[i + 0] - static_cast<int>(std::lround(want.b * 255)))};
        worst = std::max({worst, diffs[0], diffs[1], diffs[2]});
      }
    }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(GradeTest, FlipAndZoomMoveThePicture) {
  auto pipeline = create_grade_pipeline(*device_);
  ASSERT_TRUE(pipeline.has_value());
  auto source = device_->create_texture(kW, kH);
  auto target = device_->create_offscreen_chain(kW, kH);
  ASSERT_TRUE(source && target);
  (*source)->upload_bgra(test_pattern());
  const auto red_at = [&](const WallpaperAdjustments& a, std::uint32_t x, std::uint32_t y) {
    // Draws again on every call, because the target holds only the last picture.
    grade_pass(*device_, *pipeline, **source, **target, a);
    const auto out = device_->read_bgra(**target);
    return static_cast<int>(out[(std::size_t{y} * kW + x) * 4 + 2]);
  };
  WallpaperAdjustments flipped;
  flipped.flip_h = true;
  // Red grows to the right; mirrored, the left edge is the reddest.
  EXPECT_GT(red_at(flipped, 0, 10), red_at(flipped, kW - 1, 10) + 150);
  WallpaperAdjustments zoomed;
  // Column 0 has u = 0.0078, which zoom 2 moves to 0.2539, or texel 15.75. That is a quarter of
  // the way to column 63, hence a red of about 73.75.
  zoomed.zoom = 2;
  // Zoom 2 shows the middle half: the left edge shows the frame at a quarter.
  EXPECT_NEAR(red_at(zoomed, 0, 10), 20 + 215 * 0.25, 4);
}

}  // namespace
}  // namespace kr::engine
