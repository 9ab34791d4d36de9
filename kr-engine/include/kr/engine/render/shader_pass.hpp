#pragma once
#include <cstddef>
#include <memory>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/engine/platform/render_device.hpp"

namespace kr::engine {

// A compiled pass: a vertex and a pixel shader with the one constant buffer
// they read at b0.
struct ShaderPass {
  std::unique_ptr<platform::Pipeline> pipeline;
  std::unique_ptr<platform::ConstantBuffer> constants;
};

// Compiles both HLSL sources (vs_4_0, ps_4_0) into a pipeline and makes a
// dynamic constant buffer of `constant_bytes`. Errors: the compiler's or the
// device's text, "ps 空" or "CreateBuffer 返回空" for a missing object.
kr::core::Result<ShaderPass> create_shader_pass(platform::RenderDevice& device, std::string_view vertex_source,
                                                std::string_view pixel_source, platform::BlendMode blend,
                                                std::size_t constant_bytes);

}  // namespace kr::engine
