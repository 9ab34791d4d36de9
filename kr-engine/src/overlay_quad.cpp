/*
 * Hands out the embedded overlay_quad_vs shader source as a string view.
 */
#include "kr/engine/overlay_quad.hpp"

#include "embedded_shaders.hpp"

namespace kr::engine {

std::string_view overlay_quad_vs_source() { return embedded_shader("overlay_quad_vs"); }

}  // namespace kr::engine
