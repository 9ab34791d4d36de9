#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "kr/core/model/adjustments.hpp"
#include "kr/engine/desktop/monitors.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/render/shader_pass.hpp"

namespace kr::engine {

// The grade pixel shader's constants at b0: three float4, 48 bytes.
struct GradeCB {
  std::array<float, 4> u_grade1{};  // brightness, contrast, saturation, hue in radians
  std::array<float, 4> u_grade2{};  // vignette, 0, 0, 0
  std::array<float, 4> u_frame{};   // zoom, offset x, offset y, flip code (1 flipH + 2 flipV)
};
static_assert(sizeof(GradeCB) == 48);

// The constants for an item's adjustments (clamped here first).
GradeCB grade_constants(const kr::core::WallpaperAdjustments& adjustments);

// The full-screen-triangle vertex shader (shared by every full-screen pass)
// and the grade pixel shader, as HLSL.
std::string_view fullscreen_vs_source();
std::string_view grade_ps_source();

// One per device: the compiled pass and its constant buffer.
using GradePipeline = ShaderPass;

// None when any part cannot be built (video is then shown ungraded).
std::optional<GradePipeline> create_grade_pipeline(platform::RenderDevice& device);

// The monitor-sized buffer a video frame is transferred into before grading;
// none when grading is not needed or the texture cannot be made.
std::unique_ptr<platform::Texture> create_grade_buffer(bool grading_needed, platform::RenderDevice& device,
                                                       const MonitorInfo& monitor);

// Draws `grade_buffer` into `target` through the grade shader. A failed
// constant write keeps the previous constants.
void grade_pass(platform::RenderDevice& device, GradePipeline& pipeline, platform::Texture& grade_buffer,
                platform::RenderTarget& target, const kr::core::WallpaperAdjustments& adjustments);

}  // namespace kr::engine
