#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "kr/core/model/adjustments.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/model/scene.hpp"
#include "kr/core/model/shader_config.hpp"
#include "kr/engine/control/ipc_protocol.hpp"
#include "kr/engine/desktop/geometry.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/render/shader_pass.hpp"

namespace kr::engine {

using Float4 = std::array<float, 4>;

// The pixel shader's constant buffer at b0, as the prelude declares it.
struct Uniforms {
  float u_time = 0;
  float u_delta = 0;
  std::array<float, 2> u_resolution{};
  std::array<float, 2> u_mouse{};
  float u_speed = 0;
  float u_intensity = 0;
  float u_bass = 0;
  float u_mid = 0;
  float u_treble = 0;
  float u_peak = 0;
  Float4 u_color_a{};
  Float4 u_color_b{};
  Float4 u_color_c{};
  std::array<Float4, 4> u_spectrum{};  // band i in element i / 4, component i % 4
  Float4 u_extra{};
  Float4 u_extra2{};
  Float4 u_pcolor{};
  Float4 u_grade1{};
  Float4 u_grade2{};
  Float4 u_motion_meta{};
  std::array<Float4, 16> u_motion_regions{};
  std::array<Float4, 16> u_motion_params{};
};
static_assert(sizeof(Uniforms) == 768);
static_assert(offsetof(Uniforms, u_time) == 0);
static_assert(offsetof(Uniforms, u_delta) == 4);
static_assert(offsetof(Uniforms, u_resolution) == 8);
static_assert(offsetof(Uniforms, u_mouse) == 16);
static_assert(offsetof(Uniforms, u_speed) == 24);
static_assert(offsetof(Uniforms, u_intensity) == 28);
static_assert(offsetof(Uniforms, u_bass) == 32);
static_assert(offsetof(Uniforms, u_mid) == 36);
static_assert(offsetof(Uniforms, u_treble) == 40);
static_assert(offsetof(Uniforms, u_peak) == 44);
static_assert(offsetof(Uniforms, u_color_a) == 48);
static_assert(offsetof(Uniforms, u_color_b) == 64);
static_assert(offsetof(Uniforms, u_color_c) == 80);
static_assert(offsetof(Uniforms, u_spectrum) == 96);
static_assert(offsetof(Uniforms, u_extra) == 160);
static_assert(offsetof(Uniforms, u_extra2) == 176);
static_assert(offsetof(Uniforms, u_pcolor) == 192);
static_assert(offsetof(Uniforms, u_grade1) == 208);
static_assert(offsetof(Uniforms, u_grade2) == 224);
static_assert(offsetof(Uniforms, u_motion_meta) == 240);
static_assert(offsetof(Uniforms, u_motion_regions) == 256);
static_assert(offsetof(Uniforms, u_motion_params) == 512);

// What one frame hands every live surface.
struct FrameValues {
  float delta = 0.016f;        // this frame's clamped time step
  UnitPoint cursor;            // the smoothed cursor
  bool mouse_parallax = true;  // the setting
  bool audio_reactive = true;  // the setting
  AudioSpectrum spectrum;      // the audio snapshot of this frame
};

// A compiled full-screen pass with its 768-byte uniform buffer.
using FullscreenPipeline = ShaderPass;

// A scene's widgets (scene/widget_overlay.hpp).
struct WidgetOverlay;
struct WidgetOverlayDeleter {
  void operator()(WidgetOverlay* overlay) const;
};

// The renderer of a live (shader or scene) surface.
struct ShaderSceneRenderer {
  std::optional<kr::core::ShaderConfig> shader;
  std::optional<kr::core::SceneConfig> scene;
  std::unique_ptr<platform::Texture> background;  // a scene's photo, at t0
  std::unique_ptr<WidgetOverlay, WidgetOverlayDeleter> widgets;
  FullscreenPipeline pipeline;
  Float4 color_a{}, color_b{}, color_c{};
  Float4 particle_color{1, 1, 1, 1};
  kr::core::WallpaperAdjustments adjustments;  // clamped
  float clock = 0;                             // seconds
  // Drawn into at a render scale below 1, then stretched onto the surface.
  std::unique_ptr<platform::Texture> scaled_target;
};

// The prelude every shader body is compiled after, and the bodies.
std::string_view shader_prelude();
std::string_view shader_fallback_body();
// The preset's body; unknown names (letter case counts) give aurora.
std::string_view shader_preset_source(std::string_view preset);
// The eight built-in preset names.
std::span<const std::string_view> shader_preset_names();

// "#rrggbb" (blanks and leading '#'s ignored) to 0..1 channels, alpha 1;
// short texts and pairs that are not hexadecimal take a sky-blue default.
Float4 parse_shader_color(std::string_view text);

// The full-screen vertex shader with `pixel_source` as the pixel shader.
kr::core::Result<FullscreenPipeline> create_fullscreen_pipeline(platform::RenderDevice& device,
                                                                std::string_view pixel_source);

// Compiles the configured body (falling back to a soft gradient when it
// does not compile) into a renderer whose clock starts at 0.
kr::core::Result<ShaderSceneRenderer> create_shader_scene(platform::RenderDevice& device,
                                                          const kr::core::ShaderConfig& config,
                                                          const kr::core::WallpaperAdjustments& adjustments);

// The uniform values of a shader renderer for one frame at a back-buffer size.
Uniforms shader_uniforms(const ShaderSceneRenderer& renderer, const FrameValues& frame, std::uint32_t width,
                         std::uint32_t height);
// Writes them into the renderer's buffer (a failed write keeps the old ones).
void write_uniforms(ShaderSceneRenderer& renderer, const FrameValues& frame, std::uint32_t width, std::uint32_t height);

// One full-screen triangle of the renderer into `target` with its current
// uniforms.
void draw_shader_scene(platform::RenderDevice& device, ShaderSceneRenderer& renderer, platform::RenderTarget& target);

}  // namespace kr::engine
