#pragma once
// The real render device with its window chains replaced by offscreen ones,
// so that mounts run without a display; presents can be made to fail.
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "kr/engine/platform/render_device.hpp"

namespace kr::engine::test {

class TestChain;

// What a test steers and sees of the devices it creates.
struct TestDeviceControl {
  std::vector<TestChain*> chains;           // the live window chains, in creation order
  int lost_presents = 0;                    // the next presents report a lost device
  int failed_presents = 0;                  // the next presents fail with an error text
  int drawing_polls = 0;                    // the next fence polls find the frame still drawing
  std::vector<std::string>* log = nullptr;  // gets "submit", "present" of each chain
  std::function<void()> before_present;     // runs as each present starts
  bool hdr_chains = false;                  // HDR chains can be made (else they fail)
  bool hdr_colour_space = true;             // and take the scRGB colour space
  bool fail_device = false;
  // Allocations of the device throw std::bad_alloc, as when memory runs out:
  // every one, or those made once a window chain exists (a surface's content).
  bool out_of_memory = false;
  bool out_of_memory_for_content = false;
  std::optional<std::string> texture_error;  // textures fail with this text
  bool null_textures = false;                // textures "succeed" without an object
  bool allocation_fails() const { return out_of_memory || (out_of_memory_for_content && !chains.empty()); }
};

class TestChain final : public platform::SwapChain {
 public:
  TestChain(std::unique_ptr<platform::SwapChain> inner, const platform::WindowSurfaceRequest& request,
            TestDeviceControl& control);
  std::uint32_t width() const override { return inner_->width(); }
  std::uint32_t height() const override { return inner_->height(); }
  bool hdr() const override { return hdr_; }
  void submit() override;
  bool frame_drawn() override;
  kr::core::Result<platform::PresentOutcome> present() override;
  platform::SwapChain& inner() { return *inner_; }
  std::uint64_t window() const { return window_; }
  bool float_format() const { return float_format_; }
  int presents = 0;
  int submits = 0;

 private:
  std::unique_ptr<platform::SwapChain> inner_;
  std::uint64_t window_;
  bool float_format_;
  bool hdr_;
  TestDeviceControl& control_;
};

class TestDevice final : public platform::RenderDevice {
 public:
  TestDevice(std::unique_ptr<platform::RenderDevice> inner, TestDeviceControl& control)
      : inner_(std::move(inner)), control_(control) {}
  ~TestDevice() override { control_.chains.clear(); }
  const std::string& attempt_name() const override { return inner_->attempt_name(); }
  bool warp() const override { return inner_->warp(); }
  kr::core::Result<std::unique_ptr<platform::SwapChain>> create_swap_chain(
      const platform::WindowSurfaceRequest& request) override;
  kr::core::Result<std::unique_ptr<platform::SwapChain>> create_offscreen_chain(std::uint32_t w,
                                                                                std::uint32_t h) override {
    return inner_->create_offscreen_chain(w, h);
  }
  kr::core::Result<std::unique_ptr<platform::ConstantBuffer>> create_constant_buffer(std::size_t b) override {
    if (control_.allocation_fails()) throw std::bad_alloc();
    return inner_->create_constant_buffer(b);
  }
  kr::core::Result<std::unique_ptr<platform::Texture>> create_texture(std::uint32_t w, std::uint32_t h) override {
    if (control_.allocation_fails()) throw std::bad_alloc();
    if (control_.texture_error) return kr::core::fail(*control_.texture_error);
    if (control_.null_textures) return std::unique_ptr<platform::Texture>();
    return inner_->create_texture(w, h);
  }
  kr::core::Result<std::unique_ptr<platform::Pipeline>> create_pipeline(const platform::ShaderBlob& v,
                                                                        const platform::ShaderBlob& p,
                                                                        platform::BlendMode b) override {
    if (control_.allocation_fails()) throw std::bad_alloc();
    return inner_->create_pipeline(v, p, b);
  }
  void clear(platform::RenderTarget& t, float r, float g, float b, float a) override {
    inner_->clear(unwrap(t), r, g, b, a);
  }
  void draw(platform::RenderTarget& t, const platform::DrawCall& c) override { inner_->draw(unwrap(t), c); }
  std::vector<std::uint8_t> read_bgra(platform::RenderTarget& t) override { return inner_->read_bgra(unwrap(t)); }

 private:
  static platform::RenderTarget& unwrap(platform::RenderTarget& t);
  std::unique_ptr<platform::RenderDevice> inner_;
  TestDeviceControl& control_;
};

// A factory for the mount: headless (DISPLAY is cleared), a TestDevice over
// the real one, or the ladder's error when `fail_device` is set.
kr::core::Result<std::unique_ptr<platform::RenderDevice>> create_test_device(TestDeviceControl& control);

}  // namespace kr::engine::test
