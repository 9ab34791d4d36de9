/*
 * Applies brightness, contrast, saturation, hue, vignette, zoom, offset and flips to a texture
 * while drawing it onto a target. The adjustments are clamped and packed into a constant buffer,
 * which grade_pass uploads just before its draw. Pipeline and buffer creation report failure as an
 * empty result, so callers must check before grading.
 */
#include "kr/engine/render/grade.hpp"

#include <algorithm>
#include <span>

#include "render/embedded_shaders.hpp"

namespace kr::engine {

namespace {
constexpr float kDegreesToRadians = 0.017453292f;
}

GradeCB grade_constants(const kr::core::WallpaperAdjustments& adjustments) {
  const auto a = kr::core::clamp_adjustments(adjustments);
  GradeCB cb;
  cb.u_grade1 = {a.brightness, a.contrast, a.saturation, a.hue_shift * kDegreesToRadians};
  cb.u_grade2 = {a.vignette, 0.0f, 0.0f, 0.0f};
  // Both flips share one float: horizontal adds 1 and vertical adds 2, so 3 means both.
  const float flip = (a.flip_h ? 1.0f : 0.0f) + (a.flip_v ? 2.0f : 0.0f);
  cb.u_frame = {a.zoom, a.offset_x, a.offset_y, flip};
  return cb;
}

std::string_view fullscreen_vs_source() { return embedded_shader("fullscreen_vs"); }
std::string_view grade_ps_source() { return embedded_shader("grade_ps"); }

std::optional<GradePipeline> create_grade_pipeline(platform::RenderDevice& device) {
  auto pass = create_shader_pass(device, fullscreen_vs_source(), grade_ps_source(), platform::BlendMode::Opaque,
                                 sizeof(GradeCB));
  if (!pass) return std::nullopt;  // video is then shown ungraded
  return std::move(*pass);
}

std::unique_ptr<platform::Texture> create_grade_buffer(bool grading_needed, platform::RenderDevice& device,
                                                       const MonitorInfo& monitor) {
  if (!grading_needed) return nullptr;
  // A monitor size of 0 is raised to 1 so that the texture has a valid size.
  auto texture = device.create_texture(std::max(monitor.w, 1u), std::max(monitor.h, 1u));
  if (!texture) return nullptr;
  return std::move(*texture);
}

void grade_pass(platform::RenderDevice& device, GradePipeline& pipeline, platform::Texture& grade_buffer,
                platform::RenderTarget& target, const kr::core::WallpaperAdjustments& adjustments) {
  const GradeCB cb = grade_constants(adjustments);
  // Overwritten for each pass, so one pipeline can serve surfaces with different adjustments in
  // turn.
  pipeline.constants->write_discard(std::as_bytes(std::span(&cb, 1)));
  device.draw(target, platform::DrawCall{pipeline.pipeline.get(), pipeline.constants.get(), &grade_buffer, 3});
}

}  // namespace kr::engine
