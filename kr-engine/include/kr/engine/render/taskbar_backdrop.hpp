#pragma once
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "kr/core/model/settings.hpp"
#include "kr/engine/desktop/geometry.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/render/shader_pass.hpp"

namespace kr::engine {

// The backdrop's constants at b0 of both stages: three float4, 48 bytes.
// `rect` comes first because the shared quad vertex shader reads it there.
struct TaskbarBackdropCB {
  std::array<float, 4> rect{};    // left, top, width, height as fractions of the surface
  std::array<float, 4> color{};   // tint red, green, blue (byte / 255), alpha
  std::array<float, 4> params{};  // mode (1 solid, 2 acrylic, 3 blur, 4 transparent), rim strength, 0, 0
};
static_assert(sizeof(TaskbarBackdropCB) == 48);
static_assert(offsetof(TaskbarBackdropCB, rect) == 0 && offsetof(TaskbarBackdropCB, color) == 16 &&
              offsetof(TaskbarBackdropCB, params) == 32);

// HLSL of the backdrop pixel shader (the vertex shader is the overlay quad's).
std::string_view taskbar_backdrop_ps_source();

// One per device: the alpha-blended pass and its constant buffer.
using TaskbarPipeline = ShaderPass;

// None when any part cannot be built; surfaces are then drawn without a
// backdrop.
std::optional<TaskbarPipeline> create_taskbar_pipeline(platform::RenderDevice& device);

// Whether a frame should draw the backdrop at all: a pipeline exists and the
// style is acrylic, blur or solid, or transparent with an opacity above 0.02.
bool taskbar_backdrop_active(bool has_pipeline, kr::core::TaskbarStyle style, float opacity);

// The constants for one draw; none when this style, opacity and rectangle
// draw nothing. `tint` is a colour text read with hex_to_colorref.
std::optional<TaskbarBackdropCB> taskbar_backdrop_constants(const UnitRect& rect, kr::core::TaskbarStyle style,
                                                            std::string_view tint, float opacity);

// Blends the tinted band over `rect` (fractions of the target) into the whole
// target, after the wallpaper and before the present. A failed constant
// write keeps the previous constants and still draws.
void draw_taskbar_backdrop(TaskbarPipeline& pipeline, platform::RenderDevice& device, platform::RenderTarget& target,
                           const UnitRect& rect, kr::core::TaskbarStyle style, std::string_view tint, float opacity);

}  // namespace kr::engine
