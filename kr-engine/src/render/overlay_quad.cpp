/*
 * Looks up the embedded vertex shader text for overlay quad passes.
 */
#include "kr/engine/render/overlay_quad.hpp"

#include "render/embedded_shaders.hpp"

namespace kr::engine {

std::string_view overlay_quad_vs_source() { return embedded_shader("overlay_quad_vs"); }

}  // namespace kr::engine
