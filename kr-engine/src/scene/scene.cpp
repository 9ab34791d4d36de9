/*
 * Builds the renderer for an animated scene and fills its shader constants for each frame.
 * create_scene_renderer compiles the pipeline, loads the photo and widget overlay where it can,
 * and stores the scene and the clamped adjustments in the renderer. scene_uniforms later reads
 * that stored state together with the frame's cursor and audio values. Only a failure of both
 * shaders stops the build; a missing photo or overlay leaves a null pointer and the scene runs
 * without it.
 */
#include "kr/engine/scene/scene.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <system_error>

#include "kr/core/model/path_text.hpp"
#include "kr/engine/runtime/log.hpp"
#include "render/embedded_shaders.hpp"

namespace kr::engine {

namespace {

using kr::core::fail;
using kr::core::MotionEffect;
using kr::core::ParticleKind;

// The prelude has to come first because the body is compiled as one source with it; the newline
// keeps the body's first line apart from the prelude's last.
std::string scene_source(std::string_view body) {
  std::string source(shader_prelude());
  source += '\n';
  source += body;
  return source;
}

// scene_uniforms sends this number as the fourth component of a region, so it must match the
// numbering the shader uses. The return after the switch covers values outside the enum.
float effect_code(MotionEffect effect) {
  switch (effect) {
    case MotionEffect::waterRipple:
      return 0;
    case MotionEffect::windSway:
      return 1;
    case MotionEffect::breathingGlow:
      return 2;
    case MotionEffect::depthFloat:
      return 3;
  }
  return 0;
}

// A clamp that maps NaN to the lower bound, so no NaN reaches the shader.
float bounded(float v, float lo, float hi) { return v >= lo ? std::min(v, hi) : lo; }

// The error_code overload makes a path that can't be examined count as no file instead of
// throwing.
bool names_regular_file(const std::filesystem::path& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// The photo as a texture; none (after a warning) when it does not load.
std::unique_ptr<platform::Texture> background_texture(platform::RenderDevice& device, const std::string& text) {
  const auto path = kr::core::path_from_utf8(text);
  // A path that names no regular file yields null without a log line; only failures after this
  // point are logged.
  if (!names_regular_file(path)) return nullptr;
  const auto fail_with = [&](const std::string& why) {
    log_warn(log_target::shader_scene, "加载场景背景图失败 ({}): {}", text, why);
    return nullptr;
  };
  auto image = load_scene_background(path);
  if (!image) return fail_with(image.error().message);
  auto texture = device.create_texture(image->width, image->height);
  if (!texture) return fail_with(texture.error().message);
  if (!*texture) return fail_with("CreateTexture2D 空");
  (*texture)->upload_bgra(image->pixels);
  return std::move(*texture);
}

}  // namespace

void WidgetOverlayDeleter::operator()(WidgetOverlay* overlay) const { delete overlay; }

std::string_view scene_shader_body() { return embedded_shader("scene"); }

std::string_view particle_kind_name(ParticleKind kind) {
  switch (kind) {
    case ParticleKind::none:
      return "None";
    case ParticleKind::snow:
      return "Snow";
    case ParticleKind::rain:
      return "Rain";
    case ParticleKind::fireflies:
      return "Fireflies";
    case ParticleKind::stars:
      return "Stars";
    case ParticleKind::sakura:
      return "Sakura";
    case ParticleKind::embers:
      return "Embers";
  }
  return "None";
}

// Fits the longer side to the limit and keeps the proportions; smaller pictures are never
// enlarged. If the limit were 1000, a 4000x1 picture would get scale 0.25 and sides 1000 and 1:
// the short side rounds to 0 and is raised to 1, since a side of zero makes no image.
PixelSize scene_background_size(PixelSize picture) {
  const std::uint32_t larger = std::max(picture.width, picture.height);
  if (larger <= scene_background_max_side) return picture;
  const double scale = static_cast<double>(scene_background_max_side) / larger;
  const auto side = [scale](std::uint32_t v) {
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(v * scale)));
  };
  return {side(picture.width), side(picture.height)};
}

kr::core::Result<BgraImage> load_scene_background(const std::filesystem::path& path) {
  // The image library has to be running before a decoder is created.
  if (auto started = start_image_library(); !started) return std::unexpected(started.error());
  auto decoder = create_wic_decoder(path);
  if (!decoder) return std::unexpected(decoder.error());
  const PixelSize size = (*decoder)->size();
  if (size.width == 0 || size.height == 0) return fail("图片尺寸无效");
  auto image = (*decoder)->scale_region({0, 0, size.width, size.height}, scene_background_size(size));
  if (!image) return image;
  // Four bytes per pixel are expected, because the caller uploads this buffer into a texture
  // created with the same width and height. Widening the first factor to size_t keeps the product
  // out of 32-bit arithmetic.
  if (image->pixels.size() != std::size_t{image->width} * image->height * 4) return fail("图片像素数据不完整");
  return image;
}

kr::core::Result<ShaderSceneRenderer> create_scene_renderer(platform::RenderDevice& device,
                                                            const kr::core::SceneConfig& scene,
                                                            const kr::core::WallpaperAdjustments& adjustments,
                                                            WidgetSources sources) {
  auto pipeline = create_fullscreen_pipeline(device, scene_source(scene_shader_body()));
  if (!pipeline) {
    log_warn(log_target::shader_scene, "动态场景着色器编译失败，自动降级为静态背景渲染: {}", pipeline.error().message);
    // The second attempt uses the simpler fallback body, so a scene shader that fails to compile
    // still leaves a usable background. Only the error of this attempt reaches the caller.
    pipeline = create_fullscreen_pipeline(device, scene_source(shader_fallback_body()));
    if (!pipeline) return std::unexpected(pipeline.error());
  }
  ShaderSceneRenderer renderer;
  renderer.pipeline = std::move(*pipeline);
  if (scene.background_image) renderer.background = background_texture(device, *scene.background_image);
  // release hands ownership over to the renderer's own pointer. Without an overlay, widgets stays
  // null and the build goes on.
  if (auto overlay = create_widget_overlay(device, std::move(sources))) renderer.widgets.reset(overlay.release());
  renderer.color_a = parse_shader_color(scene.background_color_a);
  renderer.color_b = parse_shader_color(scene.background_color_b);
  renderer.color_c = {0.04f, 0.06f, 0.10f, 1.0f};
  renderer.particle_color = parse_shader_color(scene.particles.color);
  log_info(log_target::shader_scene, "已构建动态场景管线: particles={}", particle_kind_name(scene.particles.kind));
  renderer.scene = scene;
  renderer.adjustments = kr::core::clamp_adjustments(adjustments);
  return renderer;
}

Uniforms scene_uniforms(const ShaderSceneRenderer& renderer, const FrameValues& frame, std::uint32_t width,
                        std::uint32_t height) {
  // The shader fields with the scene's own cursor, pacing and audio levels.
  Uniforms u = shader_uniforms(renderer, frame, width, height);
  // With parallax off, the cursor is reported at the centre, so the real pointer position has no
  // effect.
  const UnitPoint mouse = frame.mouse_parallax ? frame.cursor : UnitPoint{0.5f, 0.5f};
  u.u_mouse = {mouse.x, mouse.y};
  u.u_speed = 1;
  u.u_intensity = 1;
  const bool audio = frame.audio_reactive;
  u.u_bass = audio ? frame.spectrum.bass : 0;
  u.u_mid = audio ? frame.spectrum.mid : 0;
  u.u_treble = audio ? frame.spectrum.treble : 0;
  u.u_peak = audio ? frame.spectrum.peak : 0;
  // Without a stored scene, the particle and motion fields keep what shader_uniforms put there.
  if (!renderer.scene) return u;

  const auto& scene = *renderer.scene;
  const auto& particles = scene.particles;
  u.u_extra = {bounded(scene.parallax_strength, 0.0f, 0.12f), renderer.background ? 1.0f : 0.0f,
               static_cast<float>(static_cast<int>(particles.kind)), static_cast<float>(particles.count)};
  u.u_extra2 = {particles.speed, particles.size, particles.wind, particles.audio_pulse ? 1.0f : 0.0f};
  const auto& motion = scene.photo_motion;
  if (motion && motion->enabled && !motion->regions.empty()) {
    // The cap keeps the writes below inside the region arrays, and the capped count is what the
    // shader receives. Each value is bounded as well: a radius of 0.9 becomes 0.5, and a NaN
    // radius becomes 0.02.
    const std::size_t n = std::min(motion->regions.size(), scene_max_regions);
    u.u_motion_meta = {static_cast<float>(n), bounded(motion->speed, 0.1f, 3.0f), bounded(motion->strength, 0.0f, 2.5f),
                       0};
    for (std::size_t i = 0; i < n; ++i) {
      const auto& r = motion->regions[i];
      u.u_motion_regions[i] = {bounded(r.x, 0.0f, 1.0f), bounded(r.y, 0.0f, 1.0f), bounded(r.radius, 0.02f, 0.5f),
                               effect_code(r.effect)};
      u.u_motion_params[i] = {bounded(r.strength, 0.0f, 2.5f), 0, 0, 0};
    }
  }
  return u;
}

}  // namespace kr::engine
