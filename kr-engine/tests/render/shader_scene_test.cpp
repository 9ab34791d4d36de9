/*
 * Checks shader wallpapers in three layers: that the HLSL sources compile, that colours and
 * settings reach the uniform block at the right bytes, and that the drawn pictures behave. The
 * first two need no fixture; uniforms come from a hand-filled renderer and are read back by byte
 * offset. The render tests create a scene from a config, draw it at chosen times through the
 * fixture's render, and compare whole pictures. Fixing the time is what lets a difference be put
 * down to audio, source or preset.
 */
#include "kr/engine/render/shader_scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "kr/engine/render/grade.hpp"
#include "kr/engine/render/overlay_quad.hpp"
#include "kr/engine/render/taskbar_backdrop.hpp"
#include "support/headless_device.hpp"
#include "support/log_capture.hpp"
#include "support/shader_probe.hpp"
#include "support/shader_render_fixture.hpp"

namespace kr::engine {
namespace {

using kr::core::ShaderConfig;
using platform::compile_hlsl;
using platform::ShaderTarget;
using test::kNanProbe;
using test::mean_abs_diff;
using test::nan_pixels;
using test::variance;

// The gradient check below uses kW as its row stride and kH - 1 as the last row, so both must
// match the size of the pictures that render returns.
constexpr std::uint32_t kW = 320, kH = 180;

// The added line break keeps the first line of the body apart from the last line of the prelude,
// where a directive or a // comment would otherwise swallow it.
std::string with_prelude(std::string_view body) { return std::string(shader_prelude()) + "\n" + std::string(body); }

// Uses EXPECT for each compile, so one bad source does not hide the errors of the others.
TEST(ShaderSources, EveryBuiltInSourceCompiles) {
  auto vs = compile_hlsl(fullscreen_vs_source(), ShaderTarget::vs_4_0);
  EXPECT_TRUE(vs) << vs.error().message;
  auto grade = compile_hlsl(grade_ps_source(), ShaderTarget::ps_4_0);
  EXPECT_TRUE(grade) << grade.error().message;
  auto quad = compile_hlsl(overlay_quad_vs_source(), ShaderTarget::vs_4_0);
  EXPECT_TRUE(quad) << quad.error().message;
  auto backdrop = compile_hlsl(taskbar_backdrop_ps_source(), ShaderTarget::ps_4_0);
  EXPECT_TRUE(backdrop) << backdrop.error().message;
  auto fallback = compile_hlsl(with_prelude(shader_fallback_body()), ShaderTarget::ps_4_0);
  EXPECT_TRUE(fallback) << fallback.error().message;
  // Fixes the count first, since an empty list would let the loop below pass without checking
  // anything.
  ASSERT_EQ(shader_preset_names().size(), 8u);
  for (const auto name : shader_preset_names()) {
    SCOPED_TRACE(std::string(name));
    const auto body = shader_preset_source(name);
    EXPECT_NE(body.find("finalize_frame"), std::string_view::npos);
    auto ps = compile_hlsl(with_prelude(body), ShaderTarget::ps_4_0);
    EXPECT_TRUE(ps) << ps.error().message;
  }
}

// Lookup is case-sensitive and never fails: a name that does not match exactly, the empty one
// included, yields the aurora source.
TEST(ShaderSources, PresetNamesAreExact) {
  const auto aurora = shader_preset_source("aurora");
  EXPECT_EQ(shader_preset_source("Silk"), aurora);
  EXPECT_EQ(shader_preset_source("no such preset"), aurora);
  EXPECT_EQ(shader_preset_source(""), aurora);
  EXPECT_NE(shader_preset_source("silk"), aurora);
  EXPECT_NE(shader_preset_source("nebula"), shader_preset_source("ocean"));
}

TEST(ShaderColour, ParsesHexAndFallsBackPerPair) {
  struct Case {
    const char* text;
    Float4 want;
  };
  // There are two fallbacks. Text with fewer than six digits, such as "#abc", gives 0.22, 0.74,
  // 0.97 as a whole, while one bad pair gives only its own channel from 56, 189, 248 over 255.
  // Digits after the sixth are ignored. Length counts in bytes: the two accented letters fill two
  // pairs and leave "ff" for blue. That literal is split because a hex escape would otherwise take
  // in the letters after it.
  const Case cases[] = {
      {"#ff8000", {1.0f, 128 / 255.0f, 0.0f, 1.0f}},
      {"  ##0a0B0c  ", {10 / 255.0f, 11 / 255.0f, 12 / 255.0f, 1.0f}},
      {"123456789", {0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 1.0f}},
      {"#abc", {0.22f, 0.74f, 0.97f, 1.0f}},
      {"", {0.22f, 0.74f, 0.97f, 1.0f}},
      {"#zz1020", {56 / 255.0f, 0x10 / 255.0f, 0x20 / 255.0f, 1.0f}},
      {"00gg00", {0.0f, 189 / 255.0f, 0.0f, 1.0f}},
      {"0000-1", {0.0f, 0.0f, 248 / 255.0f, 1.0f}},
      {"\xc3\xa9\xc3\xa9"
       "ff",
       {56 / 255.0f, 189 / 255.0f, 1.0f, 1.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const Float4 got = parse_shader_color(c.text);
    // 0.22 and 56 / 255 differ by about 0.0004, which this comparison still tells apart, so the
    // two fallbacks cannot be confused.
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got[i], c.want[i]);
  }
}

// Builds the uniforms without a device or pipeline. The colours are parsed and the adjustments
// clamped here because the renderer is filled by hand and not by create_shader_scene.
Uniforms uniforms_for(const ShaderConfig& config, const FrameValues& frame) {
  ShaderSceneRenderer r;
  r.shader = config;
  r.color_a = parse_shader_color(config.color_a);
  r.color_b = parse_shader_color(config.color_b);
  r.color_c = parse_shader_color(config.color_c);
  r.clock = 12.5f;
  kr::core::WallpaperAdjustments a;
  a.brightness = 1.2f;
  a.hue_shift = 90;
  a.vignette = 0.3f;
  r.adjustments = kr::core::clamp_adjustments(a);
  return shader_uniforms(r, frame, 1920, 1080);
}

// Reads a value by raw offset, so the tests pin the byte layout and not the member names. memcpy
// avoids alignment and aliasing trouble; T must be trivially copyable and offset + sizeof(T) must
// stay inside Uniforms.
template <class T>
T at(const Uniforms& u, std::size_t offset) {
  T v;
  std::memcpy(&v, reinterpret_cast<const std::byte*>(&u) + offset, sizeof v);
  return v;
}

TEST(ShaderUniforms, BytesWithAndWithoutAudioAndCursor) {
  FrameValues frame;
  frame.delta = 0.02f;
  frame.cursor = {0.25f, 0.75f};
  // The bands form a ramp, so reading a neighbouring band by mistake gives a different value. Band
  // 7 holds 0.35 and sits at byte 96 + 28 = 124.
  for (int i = 0; i < 16; ++i) frame.spectrum.bands[i] = 0.05f * i;
  frame.spectrum.bass = 0.6f;
  frame.spectrum.mid = 0.5f;
  frame.spectrum.treble = 0.4f;
  frame.spectrum.peak = 0.9f;
  ShaderConfig config;
  config.speed = 1.5f;
  config.intensity = 0.8f;
  config.color_a = "#ff0000";

  const Uniforms on = uniforms_for(config, frame);
  EXPECT_EQ(at<float>(on, 0), 12.5f);
  EXPECT_EQ(at<float>(on, 4), 0.02f);
  EXPECT_EQ(at<float>(on, 8), 1920.0f);
  EXPECT_EQ(at<float>(on, 12), 1080.0f);
  EXPECT_EQ(at<float>(on, 16), 0.25f);
  EXPECT_EQ(at<float>(on, 20), 0.75f);
  EXPECT_EQ(at<float>(on, 24), 1.5f);
  EXPECT_EQ(at<float>(on, 28), 0.8f);
  EXPECT_EQ(at<float>(on, 32), 0.6f);
  EXPECT_EQ(at<float>(on, 36), 0.5f);
  EXPECT_EQ(at<float>(on, 40), 0.4f);
  EXPECT_EQ(at<float>(on, 44), 0.9f);
  EXPECT_EQ(at<Float4>(on, 48), (Float4{1, 0, 0, 1}));
  EXPECT_EQ(at<float>(on, 96 + 4 * 7), 0.35f);  // band 7: element 1, component 3
  EXPECT_EQ(at<Float4>(on, 160), (Float4{}));
  EXPECT_EQ(at<Float4>(on, 176), (Float4{}));
  EXPECT_EQ(at<Float4>(on, 192), (Float4{1, 1, 1, 1}));
  EXPECT_EQ(at<float>(on, 208), 1.2f);
  EXPECT_NEAR(at<float>(on, 220), 1.5707963f, 1e-6);
  EXPECT_EQ(at<Float4>(on, 224), (Float4{0.3f, 0, 0, 0}));
  // ASSERT stops at the first nonzero float and prints its offset, instead of reporting up to 132
  // failures.
  for (std::size_t off = 240; off < 768; off += 4) ASSERT_EQ(at<float>(on, off), 0.0f) << off;

  // The item's own audio switch silences the levels but not the bands.
  ShaderConfig quiet = config;
  quiet.audio_reactive = false;
  const Uniforms levels_off = uniforms_for(quiet, frame);
  for (std::size_t off : {32, 36, 40, 44}) EXPECT_EQ(at<float>(levels_off, off), 0.0f);
  EXPECT_EQ(at<float>(levels_off, 96 + 4 * 7), 0.35f);

  // The global switches win over the item.
  FrameValues global_off = frame;
  global_off.audio_reactive = false;
  global_off.mouse_parallax = false;
  const Uniforms off = uniforms_for(config, global_off);
  // Unlike the item's switch, the global one clears the 16 bands as well as the four levels. With
  // parallax off the cursor reads 0.5, 0.5, the middle of the screen.
  for (std::size_t o = 32; o < 48; o += 4) EXPECT_EQ(at<float>(off, o), 0.0f);
  for (std::size_t o = 96; o < 160; o += 4) EXPECT_EQ(at<float>(off, o), 0.0f);
  EXPECT_EQ(at<float>(off, 16), 0.5f);
  EXPECT_EQ(at<float>(off, 20), 0.5f);

  // Either switch is enough to centre the cursor: here the item's is off while the frame's keeps
  // its default.
  ShaderConfig still = config;
  still.mouse_parallax = false;
  EXPECT_EQ(at<float>(uniforms_for(still, frame), 16), 0.5f);
}

using ShaderRenderTest = test::ShaderRenderFixture;

// Draws each preset at two times to show that it is neither flat nor frozen, then swaps in a
// probing build of the same source and looks for NaN in a default and a loud frame.
TEST_F(ShaderRenderTest, EveryPresetDrawsAMovingPictureWithoutNaN) {
  FrameValues loud;
  for (int i = 0; i < 16; ++i) loud.spectrum.bands[i] = 0.8f;
  loud.spectrum.bass = loud.spectrum.mid = loud.spectrum.treble = loud.spectrum.peak = 1.0f;
  for (const auto name : shader_preset_names()) {
    SCOPED_TRACE(std::string(name));
    ShaderConfig config;
    config.preset = std::string(name);
    auto r = create_shader_scene(*device_, config, {});
    ASSERT_TRUE(r) << r.error().message;
    const auto a = render(*r, 4.0f);
    const auto b = render(*r, 5.0f);
    EXPECT_GT(variance(a), 40.0) << "a flat picture";
    EXPECT_GT(mean_abs_diff(a, b), 0.05) << "frames one second apart are the same";

    auto probe = create_fullscreen_pipeline(
        *device_, std::string(shader_prelude()) + kNanProbe + std::string(shader_preset_source(name)));
    ASSERT_TRUE(probe) << probe.error().message;
    // The scene keeps its config and uniforms and changes only its pipeline. The picture checks
    // have to come before this, since every later render of r shows the probe's output.
    r->pipeline = std::move(*probe);
    for (const auto& frame : {FrameValues{}, loud}) {
      // Covers the start, an ordinary moment and a full hour, as shader maths can break down at
      // zero or at large times.
      for (float t : {0.0f, 7.3f, 3600.0f}) {
        EXPECT_EQ(nan_pixels(render(*r, t, frame)), 0u) << "NaN at t=" << t;
      }
    }
  }
}

// Both frames are drawn at the same time, so only the spectrum can account for the difference.
TEST_F(ShaderRenderTest, AudioChangesTheSpectrumPicture) {
  ShaderConfig config;
  config.preset = "spectrum";
  auto r = create_shader_scene(*device_, config, {});
  ASSERT_TRUE(r);
  FrameValues quiet, loud;
  for (int i = 0; i < 16; ++i) loud.spectrum.bands[i] = i % 2 ? 0.9f : 0.2f;
  loud.spectrum.bass = 0.8f;
  const auto a = render(*r, 2.0f, quiet);
  const auto b = render(*r, 2.0f, loud);
  EXPECT_GT(mean_abs_diff(a, b), 1.0);
  // With the item's audio switch off the bands still move the bars.
  ShaderConfig levels_off = config;
  levels_off.audio_reactive = false;
  auto r2 = create_shader_scene(*device_, levels_off, {});
  ASSERT_TRUE(r2);
  EXPECT_GT(mean_abs_diff(render(*r2, 2.0f, quiet), render(*r2, 2.0f, loud)), 1.0);
}

TEST_F(ShaderRenderTest, CustomSourcesAndTheFallBack) {
  auto& log = test::LogCapture::instance();
  // The capture is one shared instance, so lines left by earlier tests are dropped before the
  // warning is looked for.
  log.clear();
  ShaderConfig blank;
  blank.preset = "custom";
  // A custom source of nothing but blanks counts as no source: the picture must equal that of a
  // default config byte for byte.
  blank.custom_hlsl = "   \n ";
  ShaderConfig aurora;
  auto a = create_shader_scene(*device_, blank, {});
  auto b = create_shader_scene(*device_, aurora, {});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(render(*a, 3.0f), render(*b, 3.0f));

  ShaderConfig broken;
  broken.preset = "custom";
  // This source cannot compile, yet creating the scene must still succeed, with a warning in the
  // log and a fallback picture.
  broken.custom_hlsl = "float4 main( : SV_TARGET { return oops; }";
  broken.color_a = "#000000";
  broken.color_b = "#000000";
  broken.color_c = "#ff0000";
  auto c = create_shader_scene(*device_, broken, {});
  ASSERT_TRUE(c);
  const auto lines = log.lines();
  bool warned = false;
  for (const auto& l : lines) {
    warned |= l.find(
                  "[WARN] [kr_engine::platform::windows::shader_scene] 实时着色器编译失败 (preset=custom)，"
                  "自动降级为静态柔和渐变背景: 着色器编译失败: ") != std::string::npos;
  }
  EXPECT_TRUE(warned);
  // The static gradient: colour C at the bottom, fading to black at the top.
  const auto px = render(*c, 1.0f);
  const auto red = [&](std::uint32_t y) { return static_cast<int>(px[(std::size_t{y} * kW + 10) * 4 + 2]); };
  EXPECT_LT(red(0), 5);
  // The gradient reaches 85 percent of colour C at the bottom, so red is near 216.75 there.
  EXPECT_NEAR(red(kH - 1), 0.85 * 255, 3);
  // Equal pictures at 1 and 9 seconds show that the fallback does not move.
  EXPECT_EQ(px, render(*c, 9.0f));

  ShaderConfig custom = broken;
  custom.custom_hlsl =
      "float4 main(float4 pos : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET"
      " { return float4(u_color_c.rgb, 1); }";
  auto d = create_shader_scene(*device_, custom, {});
  ASSERT_TRUE(d);
  const auto solid = render(*d, 1.0f);
  // Colour C is still pure red from the copied config, so a working custom source fills the first
  // and the last row with 255.
  EXPECT_EQ(solid[2], 255);
  EXPECT_EQ(solid[(std::size_t{kH - 1} * kW) * 4 + 2], 255);

  // The item's own source runs only under the preset "custom": kept in the
  // record under any other preset, the preset is drawn.
  ShaderConfig silk_with_source = custom;
  silk_with_source.preset = "silk";
  ShaderConfig silk = silk_with_source;
  silk.custom_hlsl.reset();
  auto e = create_shader_scene(*device_, silk_with_source, {});
  auto f = create_shader_scene(*device_, silk, {});
  ASSERT_TRUE(e && f);
  const auto drawn = render(*e, 1.0f);
  EXPECT_EQ(drawn, render(*f, 1.0f));
  // Also differs from the custom picture, which rules out that the stored source was drawn.
  EXPECT_NE(drawn, solid);
}

}  // namespace
}  // namespace kr::engine
