/*
 * Checks the coloured band drawn behind the taskbar, from reading its tint text to the blended
 * pixels. The early tests need no GPU: they cover the colour parser, the rule for when a band is
 * shown, and the constants, using a fake device that records draws. The rendering tests draw over
 * a known background on a headless device and compare each pixel with a separate CPU version of
 * the band and the blend. Each draw uploads the background afresh and saves it in bg_, so
 * comparisons against bg_ refer to the latest draw only.
 */
#include "kr/engine/render/taskbar_backdrop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "kr/engine/lighting/accent.hpp"
#include "support/headless_device.hpp"

namespace kr::engine {
namespace {

using kr::core::TaskbarStyle;
using platform::RenderDevice;
using Rect = UnitRect;

// Results are in COLORREF order, 0x00BBGGRR, so "ff8000" reads as 0x000080FF.
TEST(HexToColorref, ReadsLenientlyWithPerChannelFallback) {
  struct Case {
    const char* text;
    std::uint32_t want;
  };
  // With six digits a bad pair takes its channel from 1E, 29, 3B, so "12zz56" gets green 29. With
  // three digits each digit is doubled, and a bad one gives 11 for red in "#g12" and 33 for blue
  // in "ab?". Any other length, once blanks and hashes are stripped, gives the whole fallback.
  const Case cases[] = {
      {"#abc", 0x00CCBBAA},
      {"  ##1e293b \t", 0x003B291E},
      {"\u3000#ABCDEF\u3000", 0x00EFCDAB},  // ideographic spaces are blanks too
      {"ff8000", 0x000080FF},
      {"#0a0B0c", 0x000C0B0A},
      {"zz0000", 0x0000001E},
      {"12zz56", 0x00562912},
      {"+f0000", 0x0000001E},  // a sign is not a digit
      {"#g12", 0x00221111},
      {"ab?", 0x0033BBAA},
      {"12345", kFallbackColorref},
      {"#1234567", kFallbackColorref},
      {"", kFallbackColorref},
      {"###", kFallbackColorref},
      {"中文", kFallbackColorref},  // six bytes, no pair is hexadecimal
      {"hotpink", kFallbackColorref},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex_to_colorref(c.text), c.want) << '"' << c.text << '"';
  }
}

TEST(TaskbarBackdrop, ActiveOnlyWithPipelineAndAVisibleStyle) {
  struct Case {
    bool has_pipeline;
    TaskbarStyle style;
    float opacity;
    bool want;
  };
  // Only the transparent style looks at opacity, and its limit is exclusive: 0.02 is hidden and
  // 0.03 is drawn. Acrylic, blur and solid count as visible even at 0, and system never does.
  const Case cases[] = {
      {false, TaskbarStyle::solid, 1.0f, false},      {false, TaskbarStyle::acrylic, 0.65f, false},
      {true, TaskbarStyle::system, 1.0f, false},      {true, TaskbarStyle::transparent, 0.02f, false},
      {true, TaskbarStyle::transparent, 0.0f, false}, {true, TaskbarStyle::transparent, 0.03f, true},
      {true, TaskbarStyle::acrylic, 0.0f, true},      {true, TaskbarStyle::blur, 0.0f, true},
      {true, TaskbarStyle::solid, 0.0f, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(taskbar_backdrop_active(c.has_pipeline, c.style, c.opacity), c.want)
        << c.has_pipeline << ' ' << static_cast<int>(c.style) << ' ' << c.opacity;
  }
}

// A device that records draws and whose constant buffer can refuse writes.
class FakeBuffer final : public platform::ConstantBuffer {
 public:
  std::size_t size() const override { return bytes.size(); }
  // A refused write leaves the old bytes in place, which is what the test of a failing write
  // relies on. A size other than that of the whole block is refused too.
  bool write_discard(std::span<const std::byte> in) override {
    if (fail || in.size() != bytes.size()) return false;
    std::copy(in.begin(), in.end(), bytes.begin());
    return true;
  }
  std::vector<std::byte> bytes = std::vector<std::byte>(sizeof(TaskbarBackdropCB));
  bool fail = false;
};

// Only draw does any work. The create functions fail because the test hands over a ready-made
// pipeline, and read_bgra returns nothing.
class FakeDevice final : public RenderDevice {
 public:
  struct Draw {
    platform::DrawCall call;
    // A copy of the buffer as it was at the time of the draw; the call holds only a pointer, whose
    // contents the next write replaces.
    std::vector<std::byte> constants;
  };
  const std::string& attempt_name() const override { return name_; }
  bool warp() const override { return true; }
  kr::core::Result<std::unique_ptr<platform::SwapChain>> create_swap_chain(
      const platform::WindowSurfaceRequest&) override {
    return kr::core::fail("unused");
  }
  kr::core::Result<std::unique_ptr<platform::SwapChain>> create_offscreen_chain(std::uint32_t, std::uint32_t) override {
    return kr::core::fail("unused");
  }
  kr::core::Result<std::unique_ptr<platform::ConstantBuffer>> create_constant_buffer(std::size_t) override {
    return kr::core::fail("unused");
  }
  kr::core::Result<std::unique_ptr<platform::Texture>> create_texture(std::uint32_t, std::uint32_t) override {
    return kr::core::fail("unused");
  }
  kr::core::Result<std::unique_ptr<platform::Pipeline>> create_pipeline(const platform::ShaderBlob&,
                                                                        const platform::ShaderBlob&,
                                                                        platform::BlendMode) override {
    return kr::core::fail("unused");
  }
  void clear(platform::RenderTarget&, float, float, float, float) override {}
  void draw(platform::RenderTarget&, const platform::DrawCall& call) override {
    // The cast is unchecked, so every draw sent to this device must carry a FakeBuffer as its
    // constants.
    draws.push_back({call, static_cast<FakeBuffer*>(call.constants)->bytes});
  }
  std::vector<std::uint8_t> read_bgra(platform::RenderTarget&) override { return {}; }

  std::vector<Draw> draws;

 private:
  std::string name_ = "fake";
};

class FakeTarget final : public platform::RenderTarget {
 public:
  std::uint32_t width() const override { return 16; }
  std::uint32_t height() const override { return 16; }
};

std::vector<std::byte> bytes_of(const TaskbarBackdropCB& cb) {
  const auto b = std::as_bytes(std::span(&cb, 1));
  return {b.begin(), b.end()};
}

TEST(TaskbarBackdrop, DrawsOneQuadAndKeepsOldConstantsWhenTheWriteFails) {
  FakeDevice device;
  FakeTarget target;
  auto buffer = std::make_unique<FakeBuffer>();
  // Taken before the buffer moves into the pipeline. Moving a unique_ptr does not move the object,
  // so the reference holds for as long as the pipeline keeps the buffer.
  FakeBuffer& constants = *buffer;
  // The pipeline object is only a stand-alone token here: the fake never uses it, and the test
  // compares its address.
  TaskbarPipeline pipeline{std::make_unique<platform::Pipeline>(), std::move(buffer)};
  const Rect bottom{0, 0.9f, 1, 0.1f};

  draw_taskbar_backdrop(pipeline, device, target, bottom, TaskbarStyle::acrylic, "#102030", 0.5f);
  ASSERT_EQ(device.draws.size(), 1u);
  // Refers into the vector, which may reallocate at the next draw, so it must not be used after
  // the second call below.
  const auto& first = device.draws[0];
  EXPECT_EQ(first.call.pipeline, pipeline.pipeline.get());
  EXPECT_EQ(first.call.constants, &constants);
  EXPECT_EQ(first.call.texture, nullptr);
  EXPECT_EQ(first.call.vertex_count, 6u);
  // Acrylic is mode 2 with rim 0.35. The tint 102030 is 16, 32, 48 in decimal, and 0.5 lies within
  // the style's opacity range, so it passes unchanged.
  const TaskbarBackdropCB want{
      {bottom.x, bottom.y, bottom.w, bottom.h}, {16 / 255.0f, 32 / 255.0f, 48 / 255.0f, 0.5f}, {2, 0.35f, 0, 0}};
  EXPECT_EQ(first.constants, bytes_of(want));

  constants.fail = true;
  // Everything differs from the first call, yet the recorded constants must equal the first ones:
  // the draw goes ahead with what the buffer last accepted.
  draw_taskbar_backdrop(pipeline, device, target, {0, 0, 0.1f, 1}, TaskbarStyle::solid, "#ffffff", 1.0f);
  ASSERT_EQ(device.draws.size(), 2u);
  EXPECT_EQ(device.draws[1].call.vertex_count, 6u);
  EXPECT_EQ(device.draws[1].constants, bytes_of(want));

  // The early returns draw nothing and leave the constants alone.
  draw_taskbar_backdrop(pipeline, device, target, bottom, TaskbarStyle::system, "#ffffff", 1.0f);
  draw_taskbar_backdrop(pipeline, device, target, bottom, TaskbarStyle::transparent, "#ffffff", 0.02f);
  // A zero width and, on the next line, a negative height both count as an empty bar.
  draw_taskbar_backdrop(pipeline, device, target, {0, 0.9f, 0, 0.1f}, TaskbarStyle::solid, "#ffffff", 1.0f);
  draw_taskbar_backdrop(pipeline, device, target, {0, 0.9f, 1, -0.1f}, TaskbarStyle::blur, "#ffffff", 1.0f);
  EXPECT_EQ(device.draws.size(), 2u);
}

TEST(TaskbarBackdrop, ConstantsFollowTheStyleTable) {
  const Rect r{0.25f, 0.5f, 0.5f, 0.25f};
  struct Case {
    TaskbarStyle style;
    float opacity;
    float mode, rim, alpha;
  };
  // Modes are 1 solid, 2 acrylic, 3 blur and 4 transparent. Alpha depends on the style:
  // transparent is limited to 0..1, acrylic and blur to 0.18..0.96, so 0.05 becomes 0.18 and 1.0
  // becomes 0.96, and solid is 1 whatever the opacity.
  const Case cases[] = {
      {TaskbarStyle::transparent, 0.03f, 4, 0, 0.03f}, {TaskbarStyle::transparent, 1.7f, 4, 0, 1.0f},
      {TaskbarStyle::acrylic, 0.05f, 2, 0.35f, 0.18f}, {TaskbarStyle::acrylic, 1.0f, 2, 0.35f, 0.96f},
      {TaskbarStyle::acrylic, -3.0f, 2, 0.35f, 0.18f}, {TaskbarStyle::blur, 0.65f, 3, 0, 0.65f},
      {TaskbarStyle::blur, 1.0f, 3, 0, 0.96f},         {TaskbarStyle::solid, 0.0f, 1, 0, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.style) << ' ' << c.opacity);
    const auto cb = taskbar_backdrop_constants(r, c.style, "#ff8000", c.opacity);
    // Must be fatal, as the lines below dereference the optional.
    ASSERT_TRUE(cb.has_value());
    EXPECT_EQ(cb->rect, (std::array<float, 4>{r.x, r.y, r.w, r.h}));
    EXPECT_EQ(cb->color, (std::array<float, 4>{1.0f, 128 / 255.0f, 0.0f, c.alpha}));
    EXPECT_EQ(cb->params, (std::array<float, 4>{c.mode, c.rim, 0, 0}));
  }
}

// These sizes put the bar edges on whole pixels: 0.9 * 50 is row 45, 0.125 * 64 is column 8 and
// 0.75 * 64 is 48 columns.
constexpr std::uint32_t kW = 64, kH = 50;

// A background in which every channel varies, alpha included; red depends
// on the column alone.
std::vector<std::uint8_t> background() {
  std::vector<std::uint8_t> px(std::size_t{kW} * kH * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    // i counts bytes, so i / 4 is the pixel index, split into column and row. Only blue wraps at
    // 256; red ends at 199, green at 44 and alpha at 249.
    const std::size_t x = i / 4 % kW, y = i / 4 / kW;
    px[i] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    px[i + 1] = static_cast<std::uint8_t>(240 - 4 * y);
    px[i + 2] = static_cast<std::uint8_t>(10 + 3 * x);
    px[i + 3] = static_cast<std::uint8_t>(60 + 3 * x);
  }
  return px;
}

struct Rgba {
  float r, g, b, a;
};

// The band's colour at uv.y (the bar's top 0, its bottom 1), written from
// the style table and pixel maths rather than from the code under test.
Rgba band(TaskbarStyle style, float opacity, Rgba tint, float v) {
  const float a = std::clamp(opacity, 0.0f, 1.0f);
  const auto sat = [](float x) { return std::clamp(x, 0.0f, 1.0f); };
  switch (style) {
    case TaskbarStyle::solid:
      return {tint.r, tint.g, tint.b, 1};
    case TaskbarStyle::acrylic: {
      const float alpha = std::clamp(a, 0.18f, 0.96f);
      // A smoothstep with its edges reversed: 1 at the very top, 0 from v = 0.06 down. At v = 0.01
      // t is 0.833 and the rim about 0.324, which lifts the colour by about 0.18 and adds 0.07 to
      // the alpha.
      const float t = sat((v - 0.06f) / (0.0f - 0.06f));
      const float rim = t * t * (3 - 2 * t) * 0.35f;
      const float lift = (1 - v) * 0.07f + rim * 0.35f;
      return {sat(tint.r + lift), sat(tint.g + lift), sat(tint.b + lift), sat(alpha + rim * 0.22f)};
    }
    case TaskbarStyle::blur:
      // The blur band is clear at its top edge and reaches its full alpha at the bottom. sat keeps
      // the base of pow from being negative, which would give NaN.
      return {tint.r, tint.g, tint.b, sat(std::clamp(a, 0.18f, 0.96f) * std::pow(sat(v), 0.72f))};
    default:
      // Transparent never becomes fully opaque: an opacity of 1 gives an alpha of 0.78.
      return {tint.r, tint.g, tint.b, sat(a * 0.78f)};
  }
}

class TaskbarBackdropRender : public ::testing::Test {
 protected:
  void SetUp() override {
    auto device = test::headless_render_device();
    ASSERT_TRUE(device) << device.error().message;
    device_ = std::move(*device);
    pipeline_ = create_taskbar_pipeline(*device_);
    ASSERT_TRUE(pipeline_.has_value());
    auto texture = device_->create_texture(kW, kH);
    ASSERT_TRUE(texture) << texture.error().message;
    target_ = std::move(*texture);
  }

  // Draws over a fresh background and returns the target's pixels; `bg_`
  // is the background as read back (reads give the drawn top row first).
  std::vector<std::uint8_t> draw(const Rect& rect, TaskbarStyle style, std::string_view tint, float opacity) {
    target_->upload_bgra(background());
    // Read back before drawing, so that comparisons use the pixels as the device returns them and
    // not the uploaded array.
    bg_ = device_->read_bgra(*target_);
    draw_taskbar_backdrop(*pipeline_, *device_, *target_, rect, style, tint, opacity);
    return device_->read_bgra(*target_);
  }

  // Tests the pixel's centre against a half-open box, so a pixel on a shared edge belongs to one
  // side only. For a bar top of 0.9, row 44 has its centre at 0.89 and is outside, while row 45 at
  // 0.91 is inside.
  static bool inside(const Rect& r, std::uint32_t x, std::uint32_t y) {
    const float u = (x + 0.5f) / kW, v = (y + 0.5f) / kH;
    return u >= r.x && u < r.x + r.w && v >= r.y && v < r.y + r.h;
  }

  std::vector<std::uint8_t> bg_;
  // Declared before the target and the pipeline so that it is destroyed after them, members being
  // destroyed in reverse order.
  std::unique_ptr<RenderDevice> device_;
  std::unique_ptr<platform::Texture> target_;
  std::optional<TaskbarPipeline> pipeline_;
};

TEST_F(TaskbarBackdropRender, MatchesTheBandMathsBlendedOverTheWallpaper) {
  // Bar edges fall on pixel edges, so coverage is unambiguous.
  const Rect bars[] = {{0.125f, 0.9f, 0.75f, 0.1f}, {0.0f, 0.0f, 0.125f, 1.0f}};
  const TaskbarStyle styles[] = {TaskbarStyle::solid, TaskbarStyle::acrylic, TaskbarStyle::blur,
                                 TaskbarStyle::transparent};
  const float opacities[] = {0.02f, 0.03f, 0.05f, 0.65f, 1.0f};
  const Rgba tint{0x38 / 255.0f, 0xbd / 255.0f, 0xf8 / 255.0f, 1};
  for (const auto& bar : bars) {
    for (const auto style : styles) {
      for (const float opacity : opacities) {
        SCOPED_TRACE(testing::Message() << "bar top " << bar.y << " style " << static_cast<int>(style) << " opacity "
                                        << opacity);
        const bool drawn = !(style == TaskbarStyle::transparent && opacity <= 0.02f);
        const auto out = draw(bar, style, "#38BDF8", opacity);
        int worst = 0, untouched = 0, covered = 0;
        for (std::uint32_t y = 0; y < kH; ++y) {
          for (std::uint32_t x = 0; x < kW; ++x) {
            const std::size_t i = (std::size_t{y} * kW + x) * 4;
            if (!drawn || !inside(bar, x, y)) {
              // Counts only pixels whose four bytes are all unchanged. One altered pixel outside
              // the bar makes the sum checked below fall short of 3200.
              untouched += std::memcmp(&out[i], &bg_[i], 4) == 0;
              continue;
            }
            ++covered;
            // Turns the screen position into a position within the bar, 0 at its top and 1 at its
            // bottom.
            const float v = ((y + 0.5f) / kH - bar.y) / bar.h;
            const Rgba s = band(style, opacity, tint, v);
            const float dst[4] = {bg_[i + 2] / 255.0f, bg_[i + 1] / 255.0f, bg_[i] / 255.0f, bg_[i + 3] / 255.0f};
            // Source-over blending with straight alpha: colour is weighted by the band's alpha,
            // while the alpha channel adds the band's alpha unweighted. Weighting it as well would
            // give 0.25 instead of 0.5 for a half-opaque band over an empty pixel.
            const float want[4] = {s.r * s.a + dst[0] * (1 - s.a), s.g * s.a + dst[1] * (1 - s.a),
                                   s.b * s.a + dst[2] * (1 - s.a), s.a + dst[3] * (1 - s.a)};
            const int got[4] = {out[i + 2], out[i + 1], out[i], out[i + 3]};
            for (int c = 0; c < 4; ++c) {
              worst = std::max(worst, std::abs(got[c] - static_cast<int>(std::lround(want[c] * 255))));
            }
          }
        }
        EXPECT_LE(worst, 2);
        EXPECT_EQ(untouched + covered, static_cast<int>(kW * kH));
        if (drawn) {
          // Guards the helper itself: 48 * 5 = 240 pixels for the bottom bar and 8 * 50 = 400 for
          // the left one.
          EXPECT_EQ(covered, static_cast<int>(bar.w * kW * bar.h * kH));
        }
      }
    }
  }
}

TEST_F(TaskbarBackdropRender, AcrylicRimBrightensTheTopOfTheBar) {
  const Rect left{0.0f, 0.0f, 0.125f, 1.0f};
  const auto out = draw(left, TaskbarStyle::acrylic, "#000000", 0.5f);
  // Row 0 lies inside the rim (uv.y 0.01), row 5 below it; x = 0 has the
  // same background in both rows but for green, so compare red.
  const auto red = [&](std::uint32_t y) { return static_cast<int>(out[(std::size_t{y} * kW) * 4 + 2]); };
  const auto bg_red = [&](std::uint32_t y) { return static_cast<int>(bg_[(std::size_t{y} * kW) * 4 + 2]); };
  ASSERT_EQ(bg_red(0), bg_red(5));
  // With a black tint over a red of 10, the band maths gives about 31 in row 0 and 13 in row 5, so
  // a margin of 10 holds only if the rim is drawn.
  EXPECT_GT(red(0), red(5) + 10);
}

TEST_F(TaskbarBackdropRender, NothingIsDrawnForHiddenStylesOrEmptyBars) {
  struct Case {
    const char* name;
    Rect rect;
    TaskbarStyle style;
    float opacity;
  };
  const Case cases[] = {
      {"system", {0, 0.9f, 1, 0.1f}, TaskbarStyle::system, 1.0f},
      {"transparent at 0.02", {0, 0.9f, 1, 0.1f}, TaskbarStyle::transparent, 0.02f},
      {"transparent at 0", {0, 0.9f, 1, 0.1f}, TaskbarStyle::transparent, 0.0f},
      {"zero width", {0.5f, 0.9f, 0, 0.1f}, TaskbarStyle::solid, 1.0f},
      {"zero height", {0, 0.9f, 1, 0}, TaskbarStyle::acrylic, 1.0f},
      {"negative width", {0.5f, 0.9f, -0.2f, 0.1f}, TaskbarStyle::blur, 1.0f},
  };
  for (const auto& c : cases) {
    const auto out = draw(c.rect, c.style, "#ffffff", c.opacity);
    // Compares the whole picture, alpha included, so even a faint or misplaced draw shows.
    EXPECT_EQ(out, bg_) << c.name;
  }
}

TEST_F(TaskbarBackdropRender, TintTextIsReadLeniently) {
  struct Case {
    const char* tint;
    int r, g, b;
  };
  const Case cases[] = {
      {"hotpink", 0x1e, 0x29, 0x3b},  // unreadable: the fallback colour
      {"zz8000", 0x1e, 0x80, 0x00},
      {"  #abc ", 0xaa, 0xbb, 0xcc},
  };
  const Rect bottom{0, 0.9f, 1, 0.1f};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tint);
    // Solid ignores the opacity of 0.3, so the tint arrives unblended and can be compared with the
    // expected bytes directly; alpha is 255 for the same reason.
    const auto out = draw(bottom, TaskbarStyle::solid, c.tint, 0.3f);
    // A pixel in the last row, which lies inside the bottom bar; the column does not matter, since
    // the bar spans the full width.
    const std::size_t i = (std::size_t{kH - 1} * kW + 7) * 4;
    EXPECT_NEAR(out[i + 2], c.r, 1);
    EXPECT_NEAR(out[i + 1], c.g, 1);
    EXPECT_NEAR(out[i + 0], c.b, 1);
    EXPECT_EQ(out[i + 3], 255);
  }
}

}  // namespace
}  // namespace kr::engine
