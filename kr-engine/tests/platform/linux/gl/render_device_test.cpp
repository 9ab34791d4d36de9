/*
 * Draws, uploads and reads back through a RenderDevice and judges it by the bytes that return. The
 * fixture's tests mostly follow one route: HLSL is compiled, two shader blobs become a pipeline, a
 * draw of three vertices fills an offscreen chain or a texture, and read_bgra returns packed rows,
 * top row first. The waker tests at the end make their own devices, since they differ in whether a
 * waker is handed over, and follow a frame from submit to the moment it is drawn.
 */
#include "kr/engine/platform/render_device.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <string_view>

#include "kr/core/platform/waker.hpp"
#include "kr/engine/render/video_frame.hpp"
#include "kr/testing/wait.hpp"
#include "platform/linux/gl/gl_device.hpp"
#include "support/headless_device.hpp"

namespace kr::engine::platform {
namespace {

// The triangle is larger than the target, and the part that stays visible has uv from 0 to 1. The
// factor -2 turns y over: uv.y 0 lands at clip y 1, the top, and uv.y 1 at clip y -1, the bottom.
constexpr const char* kFullscreenVs =
    "struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
    "VSOut main(uint id : SV_VertexID) {\n"
    "  VSOut o; float2 uv = float2((id << 1) & 2, id & 2);\n"
    "  o.uv = uv; o.pos = float4(uv.x * 2 - 1, uv.y * -2 + 1, 0, 1); return o; }\n";

class RenderDeviceTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so the tests can use device_ without
  // checking it.
  void SetUp() override {
    auto d = test::headless_render_device();
    ASSERT_TRUE(d) << d.error().message;
    device_ = std::move(*d);
  }
  // gtest's ASSERT macros need a function that returns void, so a refused pipeline is recorded
  // with EXPECT and comes back as null. Callers must check the pointer before they draw with it.
  std::unique_ptr<Pipeline> pipeline(const char* ps, BlendMode blend = BlendMode::Opaque) {
    auto v = compile_hlsl(kFullscreenVs, ShaderTarget::vs_4_0);
    auto p = compile_hlsl(ps, ShaderTarget::ps_4_0);
    EXPECT_TRUE(v && p);
    auto made = device_->create_pipeline(*v, *p, blend);
    EXPECT_TRUE(made) << made.error().message;
    return made ? std::move(*made) : nullptr;
  }
  static std::array<int, 4> pixel(const std::vector<std::uint8_t>& bgra, std::uint32_t w, std::uint32_t x,
                                  std::uint32_t y) {
    // Four bytes a pixel, rows without padding: in a picture 64 wide, (63, 31) starts at (31 * 64
    // + 63) * 4 = 8188, the last pixel of 8192 bytes. The caller keeps x and y inside the picture.
    const std::size_t i = (std::size_t{y} * w + x) * 4;
    return {bgra[i], bgra[i + 1], bgra[i + 2], bgra[i + 3]};
  }
  std::unique_ptr<RenderDevice> device_;
};

TEST_F(RenderDeviceTest, SoftwareLadderRowAndUvOrientation) {
  EXPECT_TRUE(device_->warp());
  EXPECT_EQ(device_->attempt_name(), "WARP+VIDEO");
  auto chain = device_->create_offscreen_chain(64, 32);
  ASSERT_TRUE(chain);
  auto p = pipeline(
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {"
      " return float4(uv.x, uv.y, 0, 1); }");
  ASSERT_TRUE(p);
  device_->draw(**chain, DrawCall{p.get(), nullptr, nullptr, 3});
  const auto px = device_->read_bgra(**chain);
  ASSERT_EQ(px.size(), 64u * 32 * 4);
  // uv runs from (0, 0) at the top left to (1, 1) at the bottom right.
  const auto top_left = pixel(px, 64, 0, 0), bottom_right = pixel(px, 64, 63, 31);
  // The limits leave room for uv being taken at pixel centres: u is 0.5 / 64 at the left edge,
  // about 2 of 255, and v is 0.5 / 32 at the top, about 4. At the far corner they come to about
  // 253 and 251.
  EXPECT_LT(top_left[2], 8);  // red = u
  EXPECT_LT(top_left[1], 8);  // green = v
  EXPECT_GT(bottom_right[2], 245);
  EXPECT_GT(bottom_right[1], 240);
}

TEST_F(RenderDeviceTest, ConstantBufferAndTextureReachThePixelShader) {
  auto chain = device_->create_offscreen_chain(4, 4);
  // 48 bytes are the three float4 of Knobs, the same size as the twelve floats written below. A
  // write has to match that size: the four floats at the end, 16 bytes, are refused.
  auto cb = device_->create_constant_buffer(48);
  auto tex = device_->create_texture(2, 2);
  ASSERT_TRUE(chain && cb && tex);
  // Top row blue, green; bottom row red, white (BGRA).
  const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  (*tex)->upload_bgra(texels);
  float values[12] = {0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE((*cb)->write_discard(std::as_bytes(std::span(values))));
  // (0.25, 0.25) is the centre of the top-left texel of a 2 by 2 texture, so even a linear filter
  // returns that texel alone, with nothing mixed in from its neighbours.
  auto p = pipeline(
      "cbuffer Knobs : register(b0) { float4 k1; float4 k2; float4 k3; };\n"
      "Texture2D src : register(t0); SamplerState smp : register(s0);\n"
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {"
      " return float4(src.SampleLevel(smp, float2(0.25, 0.25), 0).rgb * k1.x, 1); }");
  ASSERT_TRUE(p);
  device_->draw(**chain, DrawCall{p.get(), cb->get(), tex->get(), 3});
  const auto px = device_->read_bgra(**chain);
  // The top-left texel (blue) scaled by 0.5.
  const auto c = pixel(px, 4, 1, 1);
  // 255 * 0.5 is 127.5, which may round either way.
  EXPECT_NEAR(c[0], 128, 2);
  EXPECT_LT(c[1], 3);
  EXPECT_LT(c[2], 3);
  // A write of the wrong size keeps the old contents.
  float small[4] = {};
  EXPECT_FALSE((*cb)->write_discard(std::as_bytes(std::span(small))));
}

// A picture drawn into a texture and then sampled keeps its top at the top,
// as does one uploaded and read back.
TEST_F(RenderDeviceTest, TexturesKeepTheirTopRowWhetherDrawnOrUploaded) {
  auto tex = device_->create_texture(8, 8);
  auto chain = device_->create_offscreen_chain(8, 8);
  ASSERT_TRUE(tex && chain);
  // With eight rows the centres lie at 0.0625, 0.1875, 0.3125 and so on, so rows 0 and 1 are white
  // and the rest black.
  auto band = pipeline(
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {"
      " return uv.y < 0.25 ? float4(1, 1, 1, 1) : float4(0, 0, 0, 1); }");
  auto copy = pipeline(
      "Texture2D src : register(t0); SamplerState smp : register(s0);\n"
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {"
      " return src.SampleLevel(smp, uv, 0); }");
  ASSERT_TRUE(band && copy);
  device_->draw(**tex, DrawCall{band.get(), nullptr, nullptr, 3});
  const auto drawn = device_->read_bgra(**tex);
  EXPECT_EQ(pixel(drawn, 8, 4, 0)[0], 255) << "the band is at the top of the texture";
  EXPECT_EQ(pixel(drawn, 8, 4, 7)[0], 0);
  // Source and target have the same size, so each pixel samples a texel centre and the copy is
  // exact. If drawing and sampling disagreed on which row comes first, the band would turn over
  // here although the readback above passes.
  device_->draw(**chain, DrawCall{copy.get(), nullptr, tex->get(), 3});
  const auto shown = device_->read_bgra(**chain);
  EXPECT_EQ(pixel(shown, 8, 4, 0)[0], 255) << "the band is at the top once sampled";
  EXPECT_EQ(pixel(shown, 8, 4, 7)[0], 0);

  std::vector<std::uint8_t> rows(8 * 8 * 4, 0);
  // One row is 8 * 4 = 32 bytes. Alpha is 200 in this row and 0 below it, and the comparison
  // covers every byte, so alpha has to survive the trip as well.
  for (std::size_t i = 0; i < 8 * 4; ++i) rows[i] = 200;  // the top row
  (*tex)->upload_bgra(rows);
  EXPECT_EQ(device_->read_bgra(**tex), rows);
}

// Video frames live in textures of the device's choosing (BGRA on the
// software rasteriser, which then copies rather than shades them): uploaded
// rows read back unchanged, and every placement draws the pixels an
// ordinary texture draws, whether the target is an ordinary texture or a
// frame texture.
TEST_F(RenderDeviceTest, FrameTexturesDrawWhatTexturesDraw) {
  constexpr std::uint32_t w = 48, h = 27;
  std::vector<std::uint8_t> picture(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &picture[(std::size_t{y} * w + x) * 4];
      // Blue reaches 235 and green 234 without wrapping, so no two columns share a blue and no two
      // rows a green, and a flipped or shifted picture shows. Red runs up to 407 and wraps, which
      // puts hard edges into the picture.
      px[0] = static_cast<std::uint8_t>(x * 5);
      px[1] = static_cast<std::uint8_t>(y * 9);
      px[2] = static_cast<std::uint8_t>((x * 7 + y * 3) % 256);
      px[3] = 255;
    }
  }
  auto plain = device_->create_texture(w, h);
  auto frame = device_->create_frame_texture(w, h);
  ASSERT_TRUE(plain && frame);
  (*plain)->upload_bgra(picture);
  (*frame)->upload_bgra(picture);
  EXPECT_EQ(device_->read_bgra(**frame), picture);

  auto video = kr::engine::create_video_pipeline(*device_);
  ASSERT_TRUE(video) << video.error().message;
  struct Case {
    const char* what;
    kr::core::Placement place;
    int tolerance;  // a copying rasteriser filters scaled pictures in 8-bit steps
  };
  // A placement's first four numbers are the corners of the source part, as fractions; the last
  // four are the offset and size in the target, in pixels. The second case leaves bars, as 6 + 36
  // ends at column 42 of 48. The third stretches half the width, 24 columns, over all 48.
  const Case cases[] = {
      {"one to one", {0, 0, 1, 1, 0, 0, 48, 27}, 0},
      {"letterboxed and scaled", {0, 0, 1, 1, 6, 3, 36, 20}, 2},
      {"cropped and enlarged", {0.25f, 0.2f, 0.75f, 0.9f, 0, 0, 48, 27}, 2},
  };
  for (const auto& c : cases) {
    // New targets for each case, so no pixels of the case before can stand in for missing ones.
    auto into_plain = device_->create_texture(w, h);
    auto into_frame = device_->create_frame_texture(w, h);
    ASSERT_TRUE(into_plain && into_frame);
    // The ordinary textures give the reference picture, and the frame textures must match it
    // within the tolerance.
    kr::engine::transfer_frame(*device_, *video, **plain, **into_plain, c.place);
    kr::engine::transfer_frame(*device_, *video, **frame, **into_frame, c.place);
    const auto want = device_->read_bgra(**into_plain), got = device_->read_bgra(**into_frame);
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    for (std::size_t i = 0; i < got.size(); ++i) worst = std::max(worst, std::abs(got[i] - want[i]));
    EXPECT_LE(worst, c.tolerance) << c.what;
    // In the letterboxed case this pixel lies outside the picture, so the bars have to be opaque
    // too.
    EXPECT_EQ(pixel(got, w, 0, 0)[3], 255) << c.what << ": frames are drawn opaque";
  }
}

TEST_F(RenderDeviceTest, DriverRefusalsReadAsTrimmedCompileErrors) {
  auto v = compile_hlsl(kFullscreenVs, ShaderTarget::vs_4_0);
  ASSERT_TRUE(v) << v.error().message;
  // What the translator never hands over, so only the driver can refuse it:
  // a fragment shader that does not compile, and one whose input no vertex
  // shader writes (refused when the program links).
  const char* refused[] = {
      "#version 300 es\nprecision highp float;\nout vec4 o;\nvoid main() { o = no_such_name; }\n",
      "#version 300 es\nprecision highp float;\nin vec3 never_written;\nout vec4 o;\n"
      "void main() { o = vec4(never_written, 1.0); }\n",
  };
  constexpr std::string_view prefix = "着色器编译失败: ";
  for (const char* code : refused) {
    SCOPED_TRACE(code);
    // The blob is filled by hand with GLSL, past compile_hlsl, while the vertex stage stays a good
    // one, so the refusal comes from the fragment shader or from linking it.
    auto made = device_->create_pipeline(*v, ShaderBlob{ShaderTarget::ps_4_0, code}, BlendMode::Opaque);
    ASSERT_FALSE(made);
    const std::string& text = made.error().message;
    ASSERT_TRUE(text.starts_with(prefix)) << text;
    // This must hold before the next check looks at the first character after the prefix.
    ASSERT_GT(text.size(), prefix.size()) << "the driver's own words follow";
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text[prefix.size()]))) << text;
    EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text.back()))) << text;
    // GL counts the closing null in the length of an info log. One copied along would sit at the
    // end of the text, where std::isspace does not catch it.
    EXPECT_EQ(text.find('\0'), std::string::npos);
  }
}

TEST(FrameDrawnWaker, ASubmittedFrameRaisesThePlatformsWakerOnceDrawn) {
  using namespace std::chrono_literals;
  auto waker = kr::core::platform::make_waker();
  ASSERT_TRUE(waker);
  // The device gets the waker that the test waits on below; the null first argument means no
  // display connection.
  auto device = linux_gl::create_render_device_on(nullptr, *waker);
  ASSERT_TRUE(device) << device.error().message;
  auto chain = (*device)->create_offscreen_chain(1920, 1080);
  ASSERT_TRUE(chain);
  EXPECT_TRUE((*chain)->tells_frame_drawn());
  auto v = compile_hlsl(kFullscreenVs, ShaderTarget::vs_4_0);
  // 64 sines for each of some two million pixels make the frame slow to draw, so it is likely
  // still in work when the wait begins.
  auto ps = compile_hlsl(
      "float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target {"
      " float a = 0; for (int i = 0; i < 64; ++i) a += sin(uv.x * i + uv.y); return float4(frac(a), uv, 1); }",
      ShaderTarget::ps_4_0);
  ASSERT_TRUE(v && ps);
  auto pipeline = (*device)->create_pipeline(*v, *ps, BlendMode::Opaque);
  ASSERT_TRUE(pipeline) << pipeline.error().message;
  for (int frame = 0; frame < 3; ++frame) {
    (*device)->draw(**chain, DrawCall{pipeline->get(), nullptr, nullptr, 3});
    (*chain)->submit();
    // The word comes by itself: no look at the fence in between.
    EXPECT_TRUE((*waker)->wait(30s)) << frame;
    // The wake must not come early: once the wait returns, the frame already counts as drawn.
    EXPECT_TRUE((*chain)->frame_drawn()) << frame;
    ASSERT_TRUE((*chain)->present());
  }
  // Each wait uses up one wake, so one still pending here would be a wake too many.
  EXPECT_FALSE((*waker)->consume()) << "one word per frame";
}

TEST(FrameDrawnWaker, WithoutOneTheEngineLooksAtTheFenceItself) {
  auto device = linux_gl::create_render_device_on(nullptr);
  ASSERT_TRUE(device) << device.error().message;
  auto chain = (*device)->create_offscreen_chain(64, 64);
  ASSERT_TRUE(chain);
  // A chain without a waker has to say so, because its caller must then ask frame_drawn again and
  // again, as below.
  EXPECT_FALSE((*chain)->tells_frame_drawn());
  (*chain)->submit();
  // Nothing was drawn before submit, and even such a frame has to finish. The 30 seconds are only
  // the upper limit; the wait ends as soon as frame_drawn is true.
  EXPECT_TRUE(kr::testing::wait_until([&] { return (*chain)->frame_drawn(); }, std::chrono::seconds(30)));
}

}  // namespace
}  // namespace kr::engine::platform
