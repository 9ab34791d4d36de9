#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "kr/core/model/adjustments.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/model/scene.hpp"
#include "kr/engine/image/image_decoder.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/render/shader_scene.hpp"
#include "kr/engine/scene/widget_overlay.hpp"

// Studio scenes: a night landscape or the user's photo with its moving
// regions, particles and the widget overlay, drawn by the shader machinery.
namespace kr::engine {

// The photo's larger side is at most this many pixels on the GPU.
inline constexpr std::uint32_t scene_background_max_side = 3840;
// The shader draws at most this many particles and motion regions.
inline constexpr std::uint32_t scene_max_particles = 120;
inline constexpr std::size_t scene_max_regions = 16;

// The body of the scene's pixel shader (compiled after the prelude).
std::string_view scene_shader_body();

// "None", "Snow", "Rain", "Fireflies", "Stars", "Sakura" or "Embers".
std::string_view particle_kind_name(kr::core::ParticleKind kind);

// The size the photo is scaled to: both sides times 3840 / larger side
// (rounded, at least 1) when the larger side exceeds 3840, else unchanged.
PixelSize scene_background_size(PixelSize picture);

// The scene's background image in premultiplied BGRA, scaled by
// scene_background_size with a cubic kernel; the image library's error.
kr::core::Result<BgraImage> load_scene_background(const std::filesystem::path& path);

// Builds the scene's pipeline (the fall-back gradient when the scene body
// does not compile), its photo texture when `backgroundImage` names a
// regular file that loads, and its widget overlay (none when its objects
// cannot be made). Error: the fall-back's compile text.
kr::core::Result<ShaderSceneRenderer> create_scene_renderer(platform::RenderDevice& device,
                                                            const kr::core::SceneConfig& scene,
                                                            const kr::core::WallpaperAdjustments& adjustments,
                                                            WidgetSources sources = default_widget_sources());

// The uniform values of a scene renderer for one frame at a back-buffer size.
Uniforms scene_uniforms(const ShaderSceneRenderer& renderer, const FrameValues& frame, std::uint32_t width,
                        std::uint32_t height);

}  // namespace kr::engine
