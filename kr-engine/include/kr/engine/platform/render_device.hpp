#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kr/core/model/error.hpp"
#include "kr/engine/platform/hlsl_compiler.hpp"

// The one graphics device that draws every surface, shaped after the
// engine's Direct3D 11 use: a device found by a ladder (hardware, then the
// software rasteriser), one swap chain per surface window, small dynamic
// constant buffers rewritten with discard before each draw, pipelines made
// of a compiled vertex and pixel shader, textures, and draws whose geometry
// comes from the vertex id alone. Everything runs on the engine thread.
namespace kr::engine::platform {

// Something a draw can write into: a swap chain's back buffer or a texture.
class RenderTarget {
 public:
  virtual ~RenderTarget() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
};

class Texture : public RenderTarget {
 public:
  // Replaces the whole texture with tightly packed BGRA rows, top row first.
  virtual void upload_bgra(std::span<const std::uint8_t> pixels) = 0;
};

enum class PresentOutcome { Presented, DeviceLost };

class SwapChain : public RenderTarget {
 public:
  // A 16-bit float chain whose colour space is linear scRGB.
  virtual bool hdr() const = 0;
  // Hands what was drawn into the back buffer to the device and returns at
  // once; the device may go on drawing it while the engine serves others.
  virtual void submit() = 0;
  // True once everything submitted is drawn, so that present() will not
  // wait for the device. Never blocks.
  virtual bool frame_drawn() = 0;
  // Whether the platform's wait ends by itself once the submitted frame is
  // drawn; otherwise the engine looks at frame_drawn() between short waits.
  virtual bool tells_frame_drawn() const { return false; }
  // Shows the back buffer (no vertical sync: the engine's timer paces),
  // waiting for the device first when it is still drawing.
  // A failure other than a lost device: "Present 失败: {}".
  virtual kr::core::Result<PresentOutcome> present() = 0;
};

class ConstantBuffer {
 public:
  virtual ~ConstantBuffer() = default;
  virtual std::size_t size() const = 0;
  // Replaces the whole contents (a discard write); false keeps the old ones.
  virtual bool write_discard(std::span<const std::byte> bytes) = 0;
};

enum class BlendMode { Opaque, AlphaOver };

class Pipeline {
 public:
  virtual ~Pipeline() = default;
};

struct DrawCall {
  Pipeline* pipeline = nullptr;
  ConstantBuffer* constants = nullptr;  // pixel-shader slot b0
  Texture* texture = nullptr;           // pixel-shader slot t0 with a linear clamp sampler
  std::uint32_t vertex_count = 3;
};

struct WindowSurfaceRequest {
  std::uint64_t window = 0;  // the surface window (an X11 window here)
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  // A 16-bit float chain, in linear scRGB when the display takes it; an
  // error when no float chain can be made (the caller falls back to SDR).
  bool hdr = false;
};

class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  virtual const std::string& attempt_name() const = 0;  // the ladder row that succeeded
  virtual bool warp() const = 0;                        // running on the software rasteriser

  virtual kr::core::Result<std::unique_ptr<SwapChain>> create_swap_chain(const WindowSurfaceRequest& request) = 0;
  // A swap chain without a window (tests, screenshots, benchmarks).
  virtual kr::core::Result<std::unique_ptr<SwapChain>> create_offscreen_chain(std::uint32_t width,
                                                                              std::uint32_t height) = 0;
  virtual kr::core::Result<std::unique_ptr<ConstantBuffer>> create_constant_buffer(std::size_t bytes) = 0;
  virtual kr::core::Result<std::unique_ptr<Texture>> create_texture(std::uint32_t width, std::uint32_t height) = 0;
  // A texture that video frames are written into and that is only drawn
  // from: a device may keep it in the layout its rasteriser copies fastest.
  virtual kr::core::Result<std::unique_ptr<Texture>> create_frame_texture(std::uint32_t width, std::uint32_t height) {
    return create_texture(width, height);
  }
  virtual kr::core::Result<std::unique_ptr<Pipeline>> create_pipeline(const ShaderBlob& vertex, const ShaderBlob& pixel,
                                                                      BlendMode blend) = 0;

  virtual void clear(RenderTarget& target, float r, float g, float b, float a) = 0;
  // Draws into the whole target (viewport = its size).
  virtual void draw(RenderTarget& target, const DrawCall& call) = 0;
  // The target's pixels as tightly packed BGRA rows, top row first.
  virtual std::vector<std::uint8_t> read_bgra(RenderTarget& target) = 0;
};

// Tries the device ladder and logs each failed row (Warn) and the success
// (Info). Error: "无法创建 D3D11 设备: {}" with the last row's error.
// This device is on no window-system connection: here it makes offscreen
// chains only (tests, screenshots, benchmarks); the device for the surface
// windows comes from the engine platform, on its connection.
kr::core::Result<std::unique_ptr<RenderDevice>> create_render_device();

}  // namespace kr::engine::platform
