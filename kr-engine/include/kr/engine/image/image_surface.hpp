#pragma once
#include <array>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kr/core/model/adjustments.hpp"
#include "kr/core/model/settings.hpp"
#include "kr/engine/image/image.hpp"
#include "kr/engine/render/shader_pass.hpp"
#include "kr/engine/runtime/engine_state.hpp"

// Image surfaces: drawn when mounted and when the window system asks for a
// redraw, never per frame.
namespace kr::engine {

// The image pass's constants at b0: one float4, 16 bytes.
struct ImageCB {
  std::array<float, 4> u_image{};  // x: 1 = the target is linear scRGB (decode sRGB first)
};
static_assert(sizeof(ImageCB) == 16);

std::string_view image_ps_source();

// One per mount, shared by its image surfaces: the textured pass that puts a
// picture on a back buffer of any format.
using ImagePass = ShaderPass;
kr::core::Result<ImagePass> create_image_pass(platform::RenderDevice& device);

// The taskbar backdrop drawn over the picture; no style: none is drawn.
struct BackdropParams {
  TaskbarPipeline* pipeline = nullptr;
  std::string_view tint;
  float opacity = 0;
  std::optional<UnitRect> rect;
  std::optional<kr::core::TaskbarStyle> style;
};

// The backdrop of this surface under the current settings (no style when it
// is not to be drawn).
BackdropParams backdrop_params(EngineState& state, const Surface& surface);

// Draws the picture into the surface's back buffer (sRGB decoded on a linear
// chain), then the backdrop, then presents.
kr::core::Result<platform::PresentOutcome> draw_image_surface(platform::Texture& image, platform::RenderDevice& device,
                                                              ImagePass& pass, Surface& surface,
                                                              const BackdropParams& taskbar);

// The mount's image arm for an existing file: the texture drawn twice, or
// on failure one opaque black frame and the error as the state text.
SurfaceContent mount_image_surface(EngineState& state, Surface& surface, const std::filesystem::path& file,
                                   const kr::core::WallpaperAdjustments& adjustments,
                                   const ImageOpener& open = create_wic_decoder);

// Draws every image surface again (an X server without a compositor keeps
// no hidden pixels). Failures are dropped.
void redraw_image_surfaces(EngineState& state);

}  // namespace kr::engine
