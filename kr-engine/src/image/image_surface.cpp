/*
 * Puts still pictures on wallpaper surfaces and paints them again on request. Mounting loads a
 * file into a texture placed for its surface, borrows or creates the shader pass, draws, and hands
 * texture and pass to the surface content; redrawing reuses both from there without decoding
 * again. The device, settings and taskbar values come from the shared engine state. Mounting
 * dereferences the device unchecked, so it must exist by then, whereas redrawing returns early
 * without one.
 */
#include "kr/engine/image/image_surface.hpp"

#include <span>

#include "kr/engine/render/taskbar_backdrop.hpp"
#include "render/embedded_shaders.hpp"

namespace kr::engine {

namespace fs = std::filesystem;

namespace {

// The pass of this mount's other image surfaces, or a new one.
kr::core::Result<std::shared_ptr<ImagePass>> mount_image_pass(EngineState& state) {
  for (const auto& s : state.surfaces) {
    // Surfaces share one pass and therefore one constant buffer, which is why draw_image_surface
    // writes the constants before each draw.
    if (s.content.image_pass) return s.content.image_pass;
  }
  auto pass = create_image_pass(*state.device);
  if (!pass) return std::unexpected(pass.error());
  return std::make_shared<ImagePass>(std::move(*pass));
}

// A failed picture shows opaque black rather than whatever the window held.
SurfaceContent failed_picture(EngineState& state, Surface& surface, std::string text) {
  state.device->clear(*surface.swap_chain, 0, 0, 0, 1);
  (void)surface.swap_chain->present();
  return SurfaceContent::message(std::move(text));
}

}  // namespace

std::string_view image_ps_source() { return embedded_shader("image_ps"); }

kr::core::Result<ImagePass> create_image_pass(platform::RenderDevice& device) {
  return create_shader_pass(device, embedded_shader("fullscreen_vs"), image_ps_source(), platform::BlendMode::Opaque,
                            sizeof(ImageCB));
}

BackdropParams backdrop_params(EngineState& state, const Surface& surface) {
  const auto& settings = state.config->settings;
  BackdropParams p;
  // A borrowed pointer into the engine state, so the params must not outlive the pipeline held
  // there.
  p.pipeline = state.taskbar_pipeline ? &*state.taskbar_pipeline : nullptr;
  p.tint = state.taskbar_color;
  p.opacity = settings.taskbar_opacity;
  p.rect = surface.taskbar_rect;
  // The style stays unset when the backdrop is inactive, and draw_image_surface skips the backdrop
  // on that.
  if (taskbar_backdrop_active(p.pipeline != nullptr, settings.taskbar_style, settings.taskbar_opacity)) {
    p.style = settings.taskbar_style;
  }
  return p;
}

kr::core::Result<platform::PresentOutcome> draw_image_surface(platform::Texture& image, platform::RenderDevice& device,
                                                              ImagePass& pass, Surface& surface,
                                                              const BackdropParams& taskbar) {
  ImageCB cb;
  cb.u_image[0] = surface.hdr ? 1.0f : 0.0f;
  pass.constants->write_discard(std::as_bytes(std::span(&cb, 1)));
  device.draw(*surface.swap_chain, platform::DrawCall{pass.pipeline.get(), pass.constants.get(), &image, 3});
  // The backdrop is drawn over the picture, so it has to come after the picture's draw and before
  // present.
  if (taskbar.style && taskbar.pipeline != nullptr && taskbar.rect) {
    draw_taskbar_backdrop(*taskbar.pipeline, device, *surface.swap_chain, *taskbar.rect, *taskbar.style, taskbar.tint,
                          taskbar.opacity);
  }
  return surface.swap_chain->present();
}

SurfaceContent mount_image_surface(EngineState& state, Surface& surface, const fs::path& file,
                                   const kr::core::WallpaperAdjustments& adjustments, const ImageOpener& open) {
  const MonitorInfo& m = surface.monitor;
  const ScreenRect& box = state.virtual_desktop_box;
  // The monitor's origin is made relative to the virtual desktop box: with box.x at -1920, a
  // monitor at x 0 gets offset 1920. Subtracting in 64 bits keeps the difference from overflowing
  // before it is narrowed, and max(…, 1) keeps an empty box from giving a zero size or a negative
  // one from wrapping.
  const ImagePlacementInput placement{static_cast<std::uint32_t>(std::max(box.w, 1)),
                                      static_cast<std::uint32_t>(std::max(box.h, 1)),
                                      static_cast<std::int32_t>(std::int64_t{m.x} - box.x),
                                      static_cast<std::int32_t>(std::int64_t{m.y} - box.y),
                                      surface.width,
                                      surface.height,
                                      surface.fit,
                                      state.base_layout};
  auto texture = load_image_texture(*state.device, file, surface.width, surface.height, placement, adjustments, open);
  if (!texture) return failed_picture(state, surface, texture.error().message);
  auto pass = mount_image_pass(state);
  if (!pass) return failed_picture(state, surface, pass.error().message);
  // Twice: both buffers of a flip chain hold the picture.
  const BackdropParams taskbar = backdrop_params(state, surface);
  for (int i = 0; i < 2; ++i) (void)draw_image_surface(**texture, *state.device, **pass, surface, taskbar);
  return SurfaceContent::picture(std::move(*texture), std::move(*pass));
}

void redraw_image_surfaces(EngineState& state) {
  if (!state.device) return;
  for (auto& surface : state.surfaces) {
    // Surfaces that hold a message or another kind of content have no texture or pass to draw
    // with.
    if (surface.content.kind != SurfaceContent::Kind::Image || !surface.content.image || !surface.content.image_pass) {
      continue;
    }
    (void)draw_image_surface(*surface.content.image, *state.device, *surface.content.image_pass, surface,
                             backdrop_params(state, surface));
  }
}

}  // namespace kr::engine
