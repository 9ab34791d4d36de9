#include "kr/engine/platform/render_device.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "support/headless_device.hpp"

namespace kr::engine::platform {
namespace {

constexpr const char* kFullscreenVs =
    "struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };\n"
    "VSOut main(uint id : SV_VertexID) {\n"
    "  VSOut o; float2 uv = float2((id << 1) & 2, id & 2);\n"
    "  o.uv = uv; o.pos = float4(uv.x * 2 - 1, uv.y * -2 + 1, 0, 1); return o; }\n";

class RenderDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = test::headless_render_device();
    ASSERT_TRUE(d) << d.error().message;
    device_ = std::move(*d);
  }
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
  EXPECT_LT(top_left[2], 8);  // red = u
  EXPECT_LT(top_left[1], 8);  // green = v
  EXPECT_GT(bottom_right[2], 245);
  EXPECT_GT(bottom_right[1], 240);
}

TEST_F(RenderDeviceTest, ConstantBufferAndTextureReachThePixelShader) {
  auto chain = device_->create_offscreen_chain(4, 4);
  auto cb = device_->create_constant_buffer(48);
  auto tex = device_->create_texture(2, 2);
  ASSERT_TRUE(chain && cb && tex);
  // Top row blue, green; bottom row red, white (BGRA).
  const std::vector<std::uint8_t> texels = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  (*tex)->upload_bgra(texels);
  float values[12] = {0.5f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE((*cb)->write_discard(std::as_bytes(std::span(values))));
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
  device_->draw(**chain, DrawCall{copy.get(), nullptr, tex->get(), 3});
  const auto shown = device_->read_bgra(**chain);
  EXPECT_EQ(pixel(shown, 8, 4, 0)[0], 255) << "the band is at the top once sampled";
  EXPECT_EQ(pixel(shown, 8, 4, 7)[0], 0);

  std::vector<std::uint8_t> rows(8 * 8 * 4, 0);
  for (std::size_t i = 0; i < 8 * 4; ++i) rows[i] = 200;  // the top row
  (*tex)->upload_bgra(rows);
  EXPECT_EQ(device_->read_bgra(**tex), rows);
}

}  // namespace
}  // namespace kr::engine::platform
