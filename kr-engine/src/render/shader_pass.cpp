/*
 * Builds a pipeline and its constant buffer from two HLSL sources, stopping at the first step that
 * fails and handing that step's error to the caller.
 */
#include "kr/engine/render/shader_pass.hpp"

namespace kr::engine {

kr::core::Result<ShaderPass> create_shader_pass(platform::RenderDevice& device, std::string_view vertex_source,
                                                std::string_view pixel_source, platform::BlendMode blend,
                                                std::size_t constant_bytes) {
  auto vs = platform::compile_hlsl(vertex_source, platform::ShaderTarget::vs_4_0);
  if (!vs) return std::unexpected(vs.error());
  auto ps = platform::compile_hlsl(pixel_source, platform::ShaderTarget::ps_4_0);
  if (!ps) return std::unexpected(ps.error());
  auto pipeline = device.create_pipeline(*vs, *ps, blend);
  if (!pipeline) return std::unexpected(pipeline.error());
  // Success can still carry a null pointer; making it an error here lets callers use both members
  // of the pass without a check.
  if (*pipeline == nullptr) return kr::core::fail("ps 空");
  auto constants = device.create_constant_buffer(constant_bytes);
  if (!constants) return std::unexpected(constants.error());
  if (*constants == nullptr) return kr::core::fail("CreateBuffer 返回空");
  return ShaderPass{std::move(*pipeline), std::move(*constants)};
}

}  // namespace kr::engine
