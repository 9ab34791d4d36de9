#pragma once
#include <array>
#include <cstddef>
#include <string_view>

namespace kr::engine {

// The quad vertex shader's constants at b0: two float4, 32 bytes. Passes
// that share the vertex shader put their rectangle first in their own
// constants.
struct OverlayCB {
  std::array<float, 4> rect{};  // left, top, width, height as fractions of the target (y downwards)
  std::array<float, 4> tint{};  // red, green, blue, alpha; the widget pixel shader reads alpha
};
static_assert(sizeof(OverlayCB) == 32);
static_assert(offsetof(OverlayCB, rect) == 0 && offsetof(OverlayCB, tint) == 16);

// HLSL of the vertex shader that turns `rect` into six vertices (two
// triangles) with uv (0, 0) at the rectangle's top left, (1, 1) at its
// bottom right.
std::string_view overlay_quad_vs_source();

}  // namespace kr::engine
