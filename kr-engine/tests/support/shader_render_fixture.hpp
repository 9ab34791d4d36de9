#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "kr/engine/render/shader_scene.hpp"
#include "support/headless_device.hpp"

namespace kr::engine::test {

// A headless device and one 320 × 180 offscreen chain that live renderers
// draw into and are read back from.
class ShaderRenderFixture : public ::testing::Test {
 protected:
  static constexpr std::uint32_t kWidth = 320, kHeight = 180;

  void SetUp() override {
    auto d = headless_render_device();
    ASSERT_TRUE(d) << d.error().message;
    device_ = std::move(*d);
    auto chain = device_->create_offscreen_chain(kWidth, kHeight);
    ASSERT_TRUE(chain);
    chain_ = std::move(*chain);
  }

  // One frame of `r` at `clock` seconds, as BGRA rows.
  std::vector<std::uint8_t> render(ShaderSceneRenderer& r, float clock, const FrameValues& frame = {}) {
    r.clock = clock;
    write_uniforms(r, frame, kWidth, kHeight);
    draw_shader_scene(*device_, r, *chain_);
    return device_->read_bgra(*chain_);
  }

  std::unique_ptr<platform::RenderDevice> device_;
  std::unique_ptr<platform::SwapChain> chain_;
};

}  // namespace kr::engine::test
