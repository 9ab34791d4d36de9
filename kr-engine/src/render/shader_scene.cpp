/*
 * Builds and draws the full-screen shader pictures. A preset or custom body is joined to the
 * common prelude and compiled, with a plain fall-back body if that fails. For each frame
 * write_uniforms fills the constant buffer and draw_shader_scene then draws with whatever it
 * holds, so a picture can be repeated by drawing without writing. The renderer carries the clock,
 * colours and adjustments between frames; its clock is only read here and must be advanced by the
 * caller.
 */
#include "kr/engine/render/shader_scene.hpp"

#include <string>

#include "kr/engine/render/grade.hpp"
#include "kr/engine/runtime/log.hpp"
#include "kr/engine/scene/scene.hpp"
#include "render/embedded_shaders.hpp"

namespace kr::engine {

namespace {

using kr::core::fail;

constexpr std::string_view kPresets[] = {"aurora",     "spectrum", "silk",  "cybergrid",
                                         "rainwindow", "clouds",   "ocean", "nebula"};

std::string_view trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One pair of the colour text; a pair that is not a hexadecimal byte (or not
// two single-byte characters) gives the channel's default.
float colour_channel(std::string_view pair, int fallback) {
  // Needs at least two characters, which parse_shader_color ensures by its length check. "80"
  // gives 8 * 16 + 0 = 128, or about 0.502.
  const int hi = hex_digit(pair[0]), lo = hex_digit(pair[1]);
  const int value = hi < 0 || lo < 0 ? fallback : hi * 16 + lo;
  return static_cast<float>(value) / 255.0f;
}

std::string with_prelude(std::string_view body) {
  // The prelude goes first because HLSL needs names declared before the body uses them.
  std::string source(shader_prelude());
  source += '\n';
  source += body;
  return source;
}

}  // namespace

std::string_view shader_prelude() { return embedded_shader("prelude"); }
std::string_view shader_fallback_body() { return embedded_shader("fallback"); }

// Only listed names reach the lookup; others, including "custom", get aurora instead of an empty
// source.
std::string_view shader_preset_source(std::string_view preset) {
  for (const auto name : kPresets) {
    if (name == preset) return embedded_shader(name);
  }
  return embedded_shader("aurora");
}

std::span<const std::string_view> shader_preset_names() { return kPresets; }

// Accepts leading '#' signs and surrounding blanks, ignores what follows the sixth character and
// sets alpha to 1. "#38bdf8" gives 56, 189 and 248 over 255, the same colour as the default for
// text that is too short.
Float4 parse_shader_color(std::string_view text) {
  text = trim(text);
  while (!text.empty() && text.front() == '#') text.remove_prefix(1);
  if (text.size() < 6) return {0.22f, 0.74f, 0.97f, 1.0f};
  return {colour_channel(text.substr(0, 2), 56), colour_channel(text.substr(2, 2), 189),
          colour_channel(text.substr(4, 2), 248), 1.0f};
}

kr::core::Result<FullscreenPipeline> create_fullscreen_pipeline(platform::RenderDevice& device,
                                                                std::string_view pixel_source) {
  // The buffer is sized for Uniforms, the struct that write_uniforms copies into it whole.
  return create_shader_pass(device, fullscreen_vs_source(), pixel_source, platform::BlendMode::Opaque,
                            sizeof(Uniforms));
}

kr::core::Result<ShaderSceneRenderer> create_shader_scene(platform::RenderDevice& device,
                                                          const kr::core::ShaderConfig& config,
                                                          const kr::core::WallpaperAdjustments& adjustments) {
  std::string_view body;
  if (config.preset == "custom") {
    // Custom text that is missing or only blanks would not compile, so aurora takes its place.
    const bool has_custom = config.custom_hlsl && !trim(*config.custom_hlsl).empty();
    body = has_custom ? std::string_view(*config.custom_hlsl) : shader_preset_source("aurora");
  } else {
    body = shader_preset_source(config.preset);
  }
  auto pipeline = create_fullscreen_pipeline(device, with_prelude(body));
  if (!pipeline) {
    log_warn(log_target::shader_scene, "实时着色器编译失败 (preset={})，自动降级为静态柔和渐变背景: {}", config.preset,
             pipeline.error().message);
    // An error is returned only if the fall-back body fails as well.
    pipeline = create_fullscreen_pipeline(device, with_prelude(shader_fallback_body()));
    if (!pipeline) return std::unexpected(pipeline.error());
  }
  log_info(log_target::shader_scene, "已编译实时着色器管线: preset={}", config.preset);
  ShaderSceneRenderer renderer;
  // Keeps the requested config even when the fall-back was compiled, so the preset name does not
  // show which body is running.
  renderer.shader = config;
  renderer.pipeline = std::move(*pipeline);
  renderer.color_a = parse_shader_color(config.color_a);
  renderer.color_b = parse_shader_color(config.color_b);
  renderer.color_c = parse_shader_color(config.color_c);
  renderer.adjustments = kr::core::clamp_adjustments(adjustments);
  return renderer;
}

Uniforms shader_uniforms(const ShaderSceneRenderer& renderer, const FrameValues& frame, std::uint32_t width,
                         std::uint32_t height) {
  Uniforms u;
  u.u_time = renderer.clock;
  u.u_delta = frame.delta;
  u.u_resolution = {static_cast<float>(width), static_cast<float>(height)};
  const bool config_parallax = renderer.shader && renderer.shader->mouse_parallax;
  // Parallax has to be on both in the frame values and in the shader's own config; otherwise the
  // default point is used.
  const UnitPoint mouse = frame.mouse_parallax && config_parallax ? frame.cursor : UnitPoint{};
  u.u_mouse = {mouse.x, mouse.y};
  if (renderer.shader) {
    u.u_speed = renderer.shader->speed;
    u.u_intensity = renderer.shader->intensity;
  }
  if (frame.audio_reactive) {
    // The shader's own switch silences only the four levels; the spectrum bands below are passed
    // on regardless.
    const float levels = renderer.shader && renderer.shader->audio_reactive ? 1.0f : 0.0f;
    u.u_bass = frame.spectrum.bass * levels;
    u.u_mid = frame.spectrum.mid * levels;
    u.u_treble = frame.spectrum.treble * levels;
    u.u_peak = frame.spectrum.peak * levels;
    // Sixteen bands are packed four to a vector: band 5 lands in u_spectrum[1][1].
    for (std::size_t i = 0; i < 16; ++i) u.u_spectrum[i / 4][i % 4] = frame.spectrum.bands[i];
  }
  u.u_color_a = renderer.color_a;
  u.u_color_b = renderer.color_b;
  u.u_color_c = renderer.color_c;
  u.u_pcolor = renderer.particle_color;
  const GradeCB grade = grade_constants(renderer.adjustments);
  // Only the two grade vectors are taken over; zoom, offset and flips from u_frame are left out.
  u.u_grade1 = grade.u_grade1;
  u.u_grade2 = grade.u_grade2;
  return u;
}

void write_uniforms(ShaderSceneRenderer& renderer, const FrameValues& frame, std::uint32_t width,
                    std::uint32_t height) {
  // A renderer with a scene gets its values from scene_uniforms, and both ways fill the same
  // struct and buffer.
  const Uniforms u =
      renderer.scene ? scene_uniforms(renderer, frame, width, height) : shader_uniforms(renderer, frame, width, height);
  renderer.pipeline.constants->write_discard(std::as_bytes(std::span(&u, 1)));
}

void draw_shader_scene(platform::RenderDevice& device, ShaderSceneRenderer& renderer, platform::RenderTarget& target) {
  device.draw(target, platform::DrawCall{renderer.pipeline.pipeline.get(), renderer.pipeline.constants.get(),
                                         renderer.background.get(), 3});
}

}  // namespace kr::engine
