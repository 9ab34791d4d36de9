/*
 * Draws a tinted band over the taskbar's part of a picture. look_of maps style and opacity to a
 * mode, rim and alpha, or to nothing, and both the activity test and the constants rely on it, so
 * they agree on which styles draw. The rectangle is given in fractions of the target, and the band
 * is blended over what is already there, so it must come after the picture.
 */
#include "kr/engine/render/taskbar_backdrop.hpp"

#include <algorithm>
#include <span>

#include "kr/engine/lighting/accent.hpp"
#include "kr/engine/render/overlay_quad.hpp"
#include "render/embedded_shaders.hpp"

namespace kr::engine {

using kr::core::TaskbarStyle;

namespace {

// Below this a transparent band would be invisible; it is not drawn.
constexpr float kMinTransparentOpacity = 0.02f;

struct Look {
  float mode;
  float rim;
  float alpha;
};

// The mode, rim strength and alpha of a style; none when it draws nothing.
std::optional<Look> look_of(TaskbarStyle style, float opacity) {
  const float a = std::clamp(opacity, 0.0f, 1.0f);
  switch (style) {
    case TaskbarStyle::system:
      return std::nullopt;
    case TaskbarStyle::transparent:
      // Tests the opacity as given; written as a negation so that NaN is refused too.
      if (!(opacity > kMinTransparentOpacity)) return std::nullopt;
      return Look{4, 0, a};
    case TaskbarStyle::acrylic:
      // The floor keeps the band visible at low settings: an opacity of 0.05 is drawn at 0.18, and
      // 0 does not switch it off.
      return Look{2, 0.35f, std::clamp(a, 0.18f, 0.96f)};
    case TaskbarStyle::blur:
      return Look{3, 0, std::clamp(a, 0.18f, 0.96f)};
    case TaskbarStyle::solid:
      return Look{1, 0, 1};
  }
  return std::nullopt;
}

}  // namespace

std::string_view taskbar_backdrop_ps_source() { return embedded_shader("taskbar_backdrop_ps"); }

std::optional<TaskbarPipeline> create_taskbar_pipeline(platform::RenderDevice& device) {
  auto pass = create_shader_pass(device, overlay_quad_vs_source(), taskbar_backdrop_ps_source(),
                                 platform::BlendMode::AlphaOver, sizeof(TaskbarBackdropCB));
  if (!pass) return std::nullopt;
  return std::move(*pass);
}

bool taskbar_backdrop_active(bool has_pipeline, TaskbarStyle style, float opacity) {
  return has_pipeline && look_of(style, opacity).has_value();
}

std::optional<TaskbarBackdropCB> taskbar_backdrop_constants(const UnitRect& rect, TaskbarStyle style,
                                                            std::string_view tint, float opacity) {
  const auto look = look_of(style, opacity);
  if (!look) return std::nullopt;
  // Empty, negative or NaN sizes yield no constants, and draw_taskbar_backdrop then draws nothing.
  if (!(rect.w > 0.0f) || !(rect.h > 0.0f)) return std::nullopt;
  const std::uint32_t c = hex_to_colorref(tint);
  const auto channel = [c](int shift) { return static_cast<float>((c >> shift) & 0xFF) / 255.0f; };
  // A COLORREF holds red in its lowest byte, so shifts 0, 8 and 16 give red, green and blue in
  // shader order.
  return TaskbarBackdropCB{{rect.x, rect.y, rect.w, rect.h},
                           {channel(0), channel(8), channel(16), look->alpha},
                           {look->mode, look->rim, 0, 0}};
}

void draw_taskbar_backdrop(TaskbarPipeline& pipeline, platform::RenderDevice& device, platform::RenderTarget& target,
                           const UnitRect& rect, TaskbarStyle style, std::string_view tint, float opacity) {
  const auto cb = taskbar_backdrop_constants(rect, style, tint, opacity);
  if (!cb) return;
  pipeline.constants->write_discard(std::as_bytes(std::span(&*cb, 1)));
  device.draw(target, platform::DrawCall{pipeline.pipeline.get(), pipeline.constants.get(), nullptr, 6});
}

}  // namespace kr::engine
