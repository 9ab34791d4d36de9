/*
 * Checks the animated scene in three stages: calculations of sizes and uniform values, real frames
 * drawn on a headless device, and the choices made when a picture or a pipeline fails. The uniform
 * tests fill a renderer by hand and read what scene_uniforms packs. The render tests pass a scene
 * configuration to create_scene_renderer and compare frames by variance, mean difference or NaN
 * count at fixed clock values, so equal inputs can be expected to give equal pixels. The captured
 * log is one shared object and is cleared before its lines are counted.
 */
#include "kr/engine/scene/scene.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "kr/core/model/path_text.hpp"
#include "kr/engine/image/thumbnail.hpp"
#include "kr/engine/platform/hlsl_compiler.hpp"
#include "kr/testing/run_program.hpp"
#include "support/headless_device.hpp"
#include "support/log_capture.hpp"
#include "support/shader_probe.hpp"
#include "support/shader_render_fixture.hpp"

namespace kr::engine {
namespace {

using kr::core::MotionEffect;
using kr::core::MotionRegion;
using kr::core::ParticleKind;
using kr::core::PhotoMotionConfig;
using kr::core::SceneConfig;
using test::mean_abs_diff;
using test::nan_pixels;
using test::variance;

// No widgets: these tests are about the picture.
WidgetSources no_widgets() { return WidgetSources{}; }

// The particle colour is fixed and the widgets are reset, so a picture depends on the kind, the
// count and what a test changes afterwards.
SceneConfig scene_of(ParticleKind kind, std::uint32_t count = 60) {
  SceneConfig s = kr::core::default_scene_config();
  s.particles.kind = kind;
  s.particles.count = count;
  s.particles.color = "#fde68a";
  s.widgets = {};
  return s;
}

TEST(SceneShader, CompilesAfterThePrelude) {
  auto ps = platform::compile_hlsl(std::string(shader_prelude()) + "\n" + std::string(scene_shader_body()),
                                   platform::ShaderTarget::ps_4_0);
  EXPECT_TRUE(ps) << ps.error().message;
  auto overlay = platform::compile_hlsl(widget_overlay_ps_source(), platform::ShaderTarget::ps_4_0);
  EXPECT_TRUE(overlay) << overlay.error().message;
}

TEST(SceneBackgroundSize, LargerSideCappedAt3840) {
  struct Case {
    PixelSize in, want;
  };
  // Both sides scale by 3840 over the larger one and are rounded: 10 x 5000 gives 10 * 3840 / 5000
  // = 7.68, so 8. For 40000 x 1 the short side would be 0.096 and is held at 1. Smaller pictures
  // are not enlarged.
  const Case cases[] = {
      {{7680, 4320}, {3840, 2160}}, {{1000, 500}, {1000, 500}}, {{3840, 3840}, {3840, 3840}},
      {{3841, 10}, {3840, 10}},     {{10, 5000}, {8, 3840}},    {{40000, 1}, {3840, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.in.width << "x" << c.in.height);
    EXPECT_EQ(scene_background_size(c.in), c.want);
  }
}

// The scene's uniform values, from a renderer built without a device.
Uniforms uniforms_of(const SceneConfig& scene, bool background = false, const FrameValues& frame = {}) {
  ShaderSceneRenderer r;
  r.scene = scene;
  r.clock = 2.5f;
  r.color_a = parse_shader_color(scene.background_color_a);
  r.color_b = parse_shader_color(scene.background_color_b);
  r.color_c = {0.04f, 0.06f, 0.10f, 1.0f};
  r.particle_color = parse_shader_color(scene.particles.color);
  // Only the presence of a texture shows in u_extra[1], so 4 x 4 pixels will do. If no device or
  // texture can be had, the background stays empty.
  if (background) {
    auto device = test::headless_render_device();
    if (device) {
      auto t = (*device)->create_texture(4, 4);
      if (t) r.background = std::move(*t);
    }
  }
  return scene_uniforms(r, frame, 1920, 1080);
}

TEST(SceneUniforms, ParallaxParticlesAndKinds) {
  struct Case {
    float parallax;
    float want;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The strength is held between 0 and 0.12. NaN needs its own case, because ordering comparisons
  // with it are false and an ordinary clamp would pass it on.
  for (const auto& c : {Case{0.3f, 0.12f}, Case{0.05f, 0.05f}, Case{-1.0f, 0.0f}, Case{nan, 0.0f}}) {
    SceneConfig s = scene_of(ParticleKind::snow);
    s.parallax_strength = c.parallax;
    EXPECT_FLOAT_EQ(uniforms_of(s).u_extra[0], c.want) << c.parallax;
  }
  SceneConfig s = scene_of(ParticleKind::embers, 200);
  s.particles.speed = 0;
  s.particles.size = 3;
  s.particles.wind = -0.4f;
  s.particles.audio_pulse = false;
  // u_extra carries parallax, background flag, kind and count; u_extra2 carries speed, size, wind
  // and the pulse flag. The particle speed of 0 must not spill into u_speed, which stays 1.
  const Uniforms u = uniforms_of(s);
  EXPECT_EQ(u.u_extra[1], 0.0f) << "no background";
  EXPECT_EQ(u.u_extra[2], 6.0f);
  EXPECT_EQ(u.u_extra[3], 200.0f) << "the count as stored; the shader draws 120";
  EXPECT_EQ(u.u_extra2, (Float4{0, 3, -0.4f, 0})) << "particle values pass unclamped";
  EXPECT_EQ(u.u_speed, 1.0f);
  EXPECT_EQ(u.u_intensity, 1.0f);
  EXPECT_EQ(u.u_color_c, (Float4{0.04f, 0.06f, 0.10f, 1.0f}));
  EXPECT_FLOAT_EQ(u.u_pcolor[0], 0xfd / 255.0f);
  EXPECT_EQ(u.u_time, 2.5f);
  EXPECT_EQ(u.u_resolution, (std::array<float, 2>{1920, 1080}));

  const std::pair<ParticleKind, float> kinds[] = {
      {ParticleKind::none, 0},  {ParticleKind::snow, 1},   {ParticleKind::rain, 2},  {ParticleKind::fireflies, 3},
      {ParticleKind::stars, 4}, {ParticleKind::sakura, 5}, {ParticleKind::embers, 6}};
  for (const auto& [kind, code] : kinds) EXPECT_EQ(uniforms_of(scene_of(kind)).u_extra[2], code);
  EXPECT_EQ(uniforms_of(scene_of(ParticleKind::snow), true).u_extra[1], 1.0f) << "with a background";
}

TEST(SceneUniforms, CursorAndAudioFollowTheSettings) {
  FrameValues frame;
  frame.cursor = {0.2f, 0.9f};
  frame.spectrum.bands[3] = 0.7f;
  frame.spectrum.bass = 0.6f;
  frame.spectrum.peak = 0.7f;
  Uniforms u = uniforms_of(scene_of(ParticleKind::snow), false, frame);
  EXPECT_EQ(u.u_mouse, (std::array<float, 2>{0.2f, 0.9f}));
  EXPECT_EQ(u.u_bass, 0.6f);
  EXPECT_EQ(u.u_spectrum[0][3], 0.7f);
  // Switched off, the cursor rests in the middle at 0.5, 0.5 and the sound reads as silence,
  // though the frame still holds the old values.
  frame.mouse_parallax = false;
  frame.audio_reactive = false;
  u = uniforms_of(scene_of(ParticleKind::snow), false, frame);
  EXPECT_EQ(u.u_mouse, (std::array<float, 2>{0.5f, 0.5f}));
  EXPECT_EQ(u.u_bass, 0.0f);
  EXPECT_EQ(u.u_peak, 0.0f);
  EXPECT_EQ(u.u_spectrum[0][3], 0.0f);
}

TEST(SceneUniforms, MotionRegionsAreClampedAndCapped) {
  SceneConfig s = scene_of(ParticleKind::none);
  PhotoMotionConfig motion;
  motion.enabled = true;
  motion.speed = 5;
  motion.strength = -1;
  // Twenty regions go in and sixteen come out. x runs from -0.5 in steps of 0.1, so regions 0 and
  // 1 are held at 0 while region 9 keeps 0.4; y is held at 1. Region 0 tests the smallest radius.
  // Region 1 tests the upper limits: its radius of 0.7 becomes 0.5 and its last value of 9 becomes
  // 2.5.
  for (int i = 0; i < 20; ++i) {
    motion.regions.push_back(MotionRegion{i * 0.1f - 0.5f, 1.5f, i == 0 ? 0.0f : 0.7f, static_cast<MotionEffect>(i % 4),
                                          i == 1 ? 9.0f : 0.5f});
  }
  s.photo_motion = motion;
  Uniforms u = uniforms_of(s);
  // The count, the speed cut from 5 to 3, and the strength raised from -1 to 0.
  EXPECT_EQ(u.u_motion_meta, (Float4{16, 3, 0, 0}));
  EXPECT_EQ(u.u_motion_regions[0], (Float4{0, 1, 0.02f, 0})) << "radius 0 acts as 0.02";
  EXPECT_EQ(u.u_motion_regions[1], (Float4{0, 1, 0.5f, 1}));
  EXPECT_FLOAT_EQ(u.u_motion_regions[9][0], 0.4f);
  EXPECT_EQ(u.u_motion_regions[15][3], 3.0f);
  EXPECT_EQ(u.u_motion_params[1], (Float4{2.5f, 0, 0, 0}));
  EXPECT_EQ(u.u_motion_params[2], (Float4{0.5f, 0, 0, 0}));

  // Disabled, or enabled without regions: all zero.
  for (bool enabled : {false, true}) {
    // The first pass switches off a list that still has twenty regions, the second switches on an
    // empty one, so the order of the passes matters.
    s.photo_motion->enabled = enabled;
    if (enabled) s.photo_motion->regions.clear();
    u = uniforms_of(s);
    EXPECT_EQ(u.u_motion_meta, (Float4{}));
    EXPECT_EQ(u.u_motion_regions[0], (Float4{}));
    EXPECT_EQ(u.u_motion_params[0], (Float4{}));
  }
}

// A device that fails chosen pipeline creations (1 = the first).
class FailingPipelines final : public platform::RenderDevice {
 public:
  // Keeps a reference, so the wrapped device must outlive this one.
  FailingPipelines(platform::RenderDevice& inner, std::vector<int> fail) : inner_(inner), fail_(std::move(fail)) {}
  const std::string& attempt_name() const override { return inner_.attempt_name(); }
  bool warp() const override { return inner_.warp(); }
  kr::core::Result<std::unique_ptr<platform::SwapChain>> create_swap_chain(
      const platform::WindowSurfaceRequest& r) override {
    return inner_.create_swap_chain(r);
  }
  kr::core::Result<std::unique_ptr<platform::SwapChain>> create_offscreen_chain(std::uint32_t w,
                                                                                std::uint32_t h) override {
    return inner_.create_offscreen_chain(w, h);
  }
  kr::core::Result<std::unique_ptr<platform::ConstantBuffer>> create_constant_buffer(std::size_t b) override {
    return inner_.create_constant_buffer(b);
  }
  kr::core::Result<std::unique_ptr<platform::Texture>> create_texture(std::uint32_t w, std::uint32_t h) override {
    return inner_.create_texture(w, h);
  }
  kr::core::Result<std::unique_ptr<platform::Pipeline>> create_pipeline(const platform::ShaderBlob& v,
                                                                        const platform::ShaderBlob& p,
                                                                        platform::BlendMode b) override {
    // Refused calls count as well, so {1, 2} refuses the scene's pipeline and then the one tried
    // in its place.
    ++calls_;
    if (std::find(fail_.begin(), fail_.end(), calls_) != fail_.end())
      return kr::core::fail("pipeline " + std::to_string(calls_) + " refused");
    return inner_.create_pipeline(v, p, b);
  }
  void clear(platform::RenderTarget& t, float r, float g, float b, float a) override { inner_.clear(t, r, g, b, a); }
  void draw(platform::RenderTarget& t, const platform::DrawCall& c) override { inner_.draw(t, c); }
  std::vector<std::uint8_t> read_bgra(platform::RenderTarget& t) override { return inner_.read_bgra(t); }

 private:
  platform::RenderDevice& inner_;
  std::vector<int> fail_;
  int calls_ = 0;
};

class SceneRenderTest : public test::ShaderRenderFixture {
 protected:
  void SetUp() override {
    ShaderRenderFixture::SetUp();
    // Comes after the base set-up, so that anything logged there is not taken for the test's own
    // lines.
    test::LogCapture::instance().clear();
  }

  // The renderer with the NaN probe in place of its pipeline.
  void probe(ShaderSceneRenderer& r) {
    // Only the pipeline is exchanged; the scene and the other values of the renderer stay.
    // Ordinary frames have to be drawn before this call, as r draws with the probe from then on.
    auto p = create_fullscreen_pipeline(
        *device_, std::string(shader_prelude()) + test::kNanProbe + std::string(scene_shader_body()));
    ASSERT_TRUE(p) << p.error().message;
    r.pipeline = std::move(*p);
  }

  std::filesystem::path write_picture(
      const std::string& name, std::uint32_t w, std::uint32_t h,
      const std::function<std::array<std::uint8_t, 3>(std::uint32_t, std::uint32_t)>& at) {
    RgbaImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const auto c = at(x, y);
        auto* p = &image.pixels[(std::size_t{y} * w + x) * 4];
        p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
      }
    }
    // EXPECT and not ASSERT, because a function that returns a value cannot use ASSERT. After a
    // failure an empty file is written and the test goes on.
    auto png = native_media_facilities().encode_png(image);
    EXPECT_TRUE(png);
    const auto path = std::filesystem::path(dir_.path()) / name;
    std::ofstream(path, std::ios::binary) << (png ? *png : std::string());
    return path;
  }

  kr::testing::TempDir dir_;
};

TEST_F(SceneRenderTest, EveryLandscapeAndParticleKindMovesWithoutNaN) {
  FrameValues loud;
  for (auto& b : loud.spectrum.bands) b = 0.9f;
  loud.spectrum.bass = loud.spectrum.mid = loud.spectrum.treble = loud.spectrum.peak = 1.0f;
  for (int k = 0; k <= 6; ++k) {
    const auto kind = static_cast<ParticleKind>(k);
    SCOPED_TRACE(std::string(particle_kind_name(kind)));
    auto r = create_scene_renderer(*device_, scene_of(kind), {}, no_widgets());
    ASSERT_TRUE(r) << r.error().message;
    const auto a = render(*r, 3.0f);
    const auto b = render(*r, 4.0f);
    EXPECT_GT(variance(a), 20.0) << "a flat picture";
    EXPECT_GT(mean_abs_diff(a, b), 0.02) << "frames one second apart are the same";
    probe(*r);
    // Silence and full volume are each drawn at the start, at a fractional time and after an hour,
    // since a NaN may appear only with loud sound or a large clock.
    for (const auto& frame : {FrameValues{}, loud}) {
      for (float t : {0.0f, 7.3f, 3600.0f}) EXPECT_EQ(nan_pixels(render(*r, t, frame)), 0u) << "NaN at t=" << t;
    }
  }
}

TEST_F(SceneRenderTest, ExtremeValuesDrawNoNaN) {
  SceneConfig s = scene_of(ParticleKind::sakura, 100000);
  // Particle values go to the shader as stored, so nothing on the C++ side tames a speed of 1e30
  // or a negative size before it gets there.
  s.particles.speed = 1e30f;
  s.particles.size = -5;
  s.particles.wind = 1e9f;
  s.parallax_strength = std::numeric_limits<float>::infinity();
  auto r = create_scene_renderer(*device_, s, {}, no_widgets());
  ASSERT_TRUE(r);
  probe(*r);
  EXPECT_EQ(nan_pixels(render(*r, 5.0f)), 0u);
}

TEST_F(SceneRenderTest, ThreeLandscapeModes) {
  // Sakura is the dusk, stars the clear night, every other kind moonlight:
  // the particle-free pictures of one mode's kinds match, the modes differ.
  const auto landscape = [&](ParticleKind kind) {
    // A count of 0 leaves the landscape alone, and the clock is the same for each kind, so a
    // difference can only come from the landscape mode.
    auto r = create_scene_renderer(*device_, scene_of(kind, 0), {}, no_widgets());
    EXPECT_TRUE(r);
    return r ? render(*r, 2.0f) : std::vector<std::uint8_t>{};
  };
  const auto moon = landscape(ParticleKind::snow);
  EXPECT_EQ(mean_abs_diff(moon, landscape(ParticleKind::embers)), 0.0);
  EXPECT_EQ(mean_abs_diff(moon, landscape(ParticleKind::none)), 0.0);
  EXPECT_GT(mean_abs_diff(moon, landscape(ParticleKind::sakura)), 1.0);
  EXPECT_GT(mean_abs_diff(moon, landscape(ParticleKind::stars)), 1.0);
  EXPECT_GT(mean_abs_diff(landscape(ParticleKind::sakura), landscape(ParticleKind::stars)), 1.0);
}

TEST_F(SceneRenderTest, ParticleCountSpeedAndPulse) {
  const auto picture = [&](SceneConfig s, float clock, const FrameValues& frame = {}) {
    auto r = create_scene_renderer(*device_, s, {}, no_widgets());
    EXPECT_TRUE(r);
    return r ? render(*r, clock, frame) : std::vector<std::uint8_t>{};
  };
  SceneConfig s = scene_of(ParticleKind::snow, 120);
  // 200 particles draw the same 120; none or a count of 0 draws the landscape.
  SceneConfig many = s;
  many.particles.count = 200;
  EXPECT_EQ(mean_abs_diff(picture(s, 2), picture(many, 2)), 0.0);
  SceneConfig zero = s;
  zero.particles.count = 0;
  SceneConfig none = s;
  none.particles.kind = ParticleKind::none;
  const auto bare = picture(zero, 2);
  EXPECT_GT(mean_abs_diff(bare, picture(s, 2)), 0.2);
  EXPECT_EQ(mean_abs_diff(bare, picture(none, 2)), 0.0);

  // A speed of 0 runs the scene at a tenth of the clock.
  SceneConfig still = s, tenth = s;
  still.particles.speed = 0;
  tenth.particles.speed = 0.1f;
  EXPECT_EQ(mean_abs_diff(picture(still, 10), picture(tenth, 10)), 0.0);
  SceneConfig one = s;
  one.particles.speed = 1;
  // At a clock of 10 a tenth of the speed gives 1, the same moment as full speed at 1. The clocks
  // themselves differ, so a small tolerance stands in for exact equality.
  EXPECT_LT(mean_abs_diff(picture(still, 10), picture(one, 1)), 0.05);

  // The bass swells the particles only with audioPulse on (the shore glow
  // takes it either way).
  FrameValues loud;
  loud.spectrum.bass = 1.0f;
  SceneConfig calm = s;
  calm.particles.audio_pulse = false;
  const double with_pulse = mean_abs_diff(picture(s, 2), picture(s, 2, loud));
  const double without = mean_abs_diff(picture(calm, 2), picture(calm, 2, loud));
  // The shore glow is in both differences, so the surplus is the swelling of the particles.
  EXPECT_GT(with_pulse, without + 0.1);
}

TEST_F(SceneRenderTest, PhotoBackgroundIsDrawnUprightAndMoves) {
  // Red on top, blue below.
  const auto path = write_picture("photo.png", 64, 32, [](std::uint32_t, std::uint32_t y) {
    return y < 16 ? std::array<std::uint8_t, 3>{220, 30, 30} : std::array<std::uint8_t, 3>{30, 30, 220};
  });
  SceneConfig s = scene_of(ParticleKind::none);
  s.background_image = kr::core::utf8_from_path(path);
  // With parallax at 0 the cursor cannot shift the photo, so the sampled points stay within their
  // halves.
  s.parallax_strength = 0;
  auto r = create_scene_renderer(*device_, s, {}, no_widgets());
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->background);
  EXPECT_EQ(r->background->width(), 64u);
  const auto px = render(*r, 1.0f);
  // Four bytes a pixel with blue first, so index 0 is blue and index 2 is red.
  const auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &px[(std::size_t{y} * kWidth + x) * 4]; };
  EXPECT_GT(pixel(160, 40)[2], pixel(160, 40)[0] + 80) << "top is red";
  EXPECT_GT(pixel(160, 140)[0], pixel(160, 140)[2] + 80) << "bottom is blue";

  // A ripple region over the boundary moves the picture; disabled, it does not.
  PhotoMotionConfig motion;
  motion.enabled = true;
  // Centred on the edge between red and blue: inside one flat colour a ripple would move equal
  // pixels onto each other and the frames would not differ.
  motion.regions.push_back(MotionRegion{0.5f, 0.5f, 0.3f, MotionEffect::waterRipple, 2.0f});
  motion.regions.push_back(MotionRegion{0.2f, 0.2f, 0.2f, MotionEffect::breathingGlow, 1.0f});
  s.photo_motion = motion;
  auto moving = create_scene_renderer(*device_, s, {}, no_widgets());
  ASSERT_TRUE(moving);
  EXPECT_GT(mean_abs_diff(render(*moving, 1.0f), render(*moving, 1.7f)), 0.05);
  s.photo_motion->enabled = false;
  auto resting = create_scene_renderer(*device_, s, {}, no_widgets());
  ASSERT_TRUE(resting);
  // Drawn at the same clock as px, so a motion that is switched off must give the very same
  // pixels.
  EXPECT_EQ(mean_abs_diff(render(*resting, 1.0f), px), 0.0);
}

TEST_F(SceneRenderTest, BackgroundPathsAndTheirLogLines) {
  std::ofstream(std::filesystem::path(dir_.path()) / "broken.jpg") << "not a picture";
  const std::string broken = kr::core::utf8_from_path(std::filesystem::path(dir_.path()) / "broken.jpg");
  struct Case {
    std::string path;
    bool warns;
  };
  const Case cases[] = {
      {dir_.path(), false},  // a folder
      {kr::core::utf8_from_path(std::filesystem::path(dir_.path()) / "missing.png"), false},
      {"", false},
      {broken, true},
  };
  // In none of these cases may the renderer fail: it is built without a background and still logs
  // its last line. The file that exists but cannot be decoded earns a warning; the folder, the
  // missing file and the empty path stay silent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    test::LogCapture::instance().clear();
    SceneConfig s = scene_of(ParticleKind::stars);
    s.background_image = c.path;
    auto r = create_scene_renderer(*device_, s, {}, no_widgets());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->background);
    const auto lines = test::LogCapture::instance().lines();
    const std::string warn =
        "[WARN] [kr_engine::platform::windows::shader_scene] 加载场景背景图失败 (" + c.path + "): ";
    // Only the start is compared, because the reason for the failure follows the path.
    const bool warned = !lines.empty() && lines[0].rfind(warn, 0) == 0;
    EXPECT_EQ(warned, c.warns) << (lines.empty() ? "" : lines[0]);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "[INFO] [kr_engine::platform::windows::shader_scene] 已构建动态场景管线: particles=Stars");
  }
}

TEST_F(SceneRenderTest, LargePhotoIsLoadedAt3840) {
  const auto path = write_picture("large.png", 7680, 4320, [](std::uint32_t x, std::uint32_t) {
    // x / 30 runs from 0 to 255 over 7680 columns, so it fits a byte and the left edge has no red.
    return std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(x / 30), 90, 120};
  });
  auto image = load_scene_background(path);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(image->width, 3840u);
  EXPECT_EQ(image->height, 2160u);
  // The loader returns blue first although the picture was written red first; the margin of 2
  // leaves room for rounding while scaling.
  EXPECT_NEAR(image->pixels[0], 120, 2) << "blue first";
  EXPECT_LE(image->pixels[2], 2);
  EXPECT_EQ(image->pixels[3], 255);
}

TEST_F(SceneRenderTest, FallBackAndFailures) {
  SceneConfig s = scene_of(ParticleKind::rain);
  // The clock is switched on so that, in the blocks that succeed, r->widgets shows whether the
  // overlay could be built.
  s.widgets.show_clock = true;
  {
    // The scene body refused: a warning and the gradient of C, A and B.
    FailingPipelines device(*device_, {1});
    auto r = create_scene_renderer(device, s, {}, no_widgets());
    ASSERT_TRUE(r) << r.error().message;
    const auto lines = test::LogCapture::instance().lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "[WARN] [kr_engine::platform::windows::shader_scene] 动态场景着色器编译失败，自动降级为静态背景渲染: "
              "pipeline 1 refused");
    EXPECT_TRUE(r->widgets);
    const auto px = render(*r, 1.0f);
    EXPECT_GT(variance(px), 0.5);
  }
  {
    // With the substitute refused too there is nothing left to draw with, and the error of the
    // second attempt is the one returned.
    FailingPipelines device(*device_, {1, 2});
    auto r = create_scene_renderer(device, s, {}, no_widgets());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "pipeline 2 refused");
  }
  {
    // The overlay's pipeline refused: the scene runs without widgets, silently.
    test::LogCapture::instance().clear();
    // The scene's own pipeline succeeds here, so the second creation is the overlay's and not the
    // substitute's.
    FailingPipelines device(*device_, {2});
    auto r = create_scene_renderer(device, s, {}, no_widgets());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->widgets);
    // A finished scene logs one line by itself, so a count of 1 means the refusal added none.
    EXPECT_EQ(test::LogCapture::instance().lines().size(), 1u);
  }
}

}  // namespace
}  // namespace kr::engine
