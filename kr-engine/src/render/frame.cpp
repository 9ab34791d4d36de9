/*
 * Drives one frame across the surfaces: a fade step, cursor and lighting updates, then drawing.
 * Video is drawn and presented within submit_frame, while live surfaces (shaders and scenes) are
 * only submitted there and shown by finish_frame; frame_submitted on each surface links the two
 * halves. A caller can poll frame_drawn in between, drop the frame with abandon_frame, or run both
 * halves through render_frame. Device losses from either half feed one streak counter, which
 * decides between asking for a re-mount at once and waiting until retry_at.
 */
#include "kr/engine/render/frame.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "kr/engine/render/grade.hpp"
#include "kr/engine/render/taskbar_backdrop.hpp"
#include "kr/engine/render/video_frame.hpp"
#include "kr/engine/runtime/log.hpp"
#include "kr/engine/scene/widget_overlay.hpp"

namespace kr::engine {

namespace {

using namespace std::chrono_literals;

// Losses closer than this to their mount count as one streak.
constexpr auto kQuickLoss = 10s;
// From this many quick losses on, re-mounts wait (1 s, doubling, at most 30 s).
constexpr std::uint32_t kBackOffStreak = 3;
// From this many, custom shaders on screen are replaced by the fall-back.
constexpr std::uint32_t kShunStreak = 2;
constexpr auto kMaxBackOff = 30s;

// Does nothing unless fade_start is set. The final step passes false with 255 and clears
// fade_start, so later frames make no more alpha calls.
void step_fade(EngineState& state, FrameServices& services, Clock::time_point now) {
  if (!state.fade_start) return;
  const auto duration = fade_duration(state.config->settings.transition_duration_ms);
  const double elapsed = std::chrono::duration<double, std::milli>(
                             std::max(now - *state.fade_start, std::chrono::steady_clock::duration{0}))
                             .count();
  const double t = std::min(elapsed / static_cast<double>(duration.count()), 1.0);
  if (t >= 1.0) {
    for (const auto& s : state.surfaces) services.desktop.set_surface_alpha(s.hwnd, false, 255);
    state.fade_start.reset();
    return;
  }
  const std::uint8_t alpha = fade_alpha(t);
  for (const auto& s : state.surfaces) services.desktop.set_surface_alpha(s.hwnd, true, alpha);
}

// Counts a lost device; true when the loop should mount again at once.
bool note_device_loss(EngineState& state, Clock::time_point now) {
  // A loss long after its mount, or with no mount time recorded, starts the streak again at 1.
  auto& guard = state.device_loss;
  const bool quick = guard.mounted_at && now - *guard.mounted_at < kQuickLoss;
  guard.streak = quick ? guard.streak + 1 : 1;
  // Only surfaces with the "custom" preset are noted, and each wallpaper id once, even if several
  // surfaces show it.
  if (guard.streak >= kShunStreak) {
    for (const auto& s : state.surfaces) {
      const auto* r = s.content.renderer.get();
      if (r == nullptr || !r->shader || r->shader->preset != "custom") continue;
      auto& ids = guard.shunned_custom_shaders;
      if (std::find(ids.begin(), ids.end(), s.wallpaper_id) == ids.end()) ids.push_back(s.wallpaper_id);
    }
  }
  if (guard.streak < kBackOffStreak) return true;
  // Streak 3 waits 1 s, streak 4 waits 2 s, streak 7 waits 16 s; from 8 on the shift gives 32 s,
  // cut to 30 s. Capping the exponent at 5 keeps the shift valid however long the streak grows.
  const auto wait = std::min<std::chrono::steady_clock::duration>(
      std::chrono::seconds(1u << std::min(guard.streak - kBackOffStreak, 5u)), kMaxBackOff);
  guard.retry_at = now + wait;
  return false;
}

// Draws one live surface into its back buffer; without frame values it
// draws with the uniforms of its last frame again.
void draw_live_surface(EngineState& state, Surface& surface, const FrameValues* frame) {
  auto& renderer = *surface.content.renderer;
  auto& device = *state.device;
  const float scale = std::clamp(state.render_scale, 0.1f, 1.0f);
  // The reduced picture is stretched by the grade pipeline, so without that pipeline the surface
  // is drawn at full size.
  const bool scaled = scale < 1.0f && state.grade_pipeline.has_value();
  if (scaled) {
    // A width of 1920 at scale 0.75 gives 1440. The texture is kept between draws and made anew
    // only when the size differs.
    const auto w = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(surface.width * scale)));
    const auto h = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(surface.height * scale)));
    if (!renderer.scaled_target || renderer.scaled_target->width() != w || renderer.scaled_target->height() != h) {
      auto texture = device.create_texture(w, h);
      // A failed creation leaves null, which sends this draw to the full-size branch; the next
      // draw tries again.
      renderer.scaled_target = texture ? std::move(*texture) : nullptr;
    }
  }
  if (scaled && renderer.scaled_target) {
    if (frame != nullptr) {
      // The size must be that of the reduced target, since the shader computes with it as its
      // resolution.
      write_uniforms(renderer, *frame, renderer.scaled_target->width(), renderer.scaled_target->height());
    }
    draw_shader_scene(device, renderer, *renderer.scaled_target);
    // The identity grade is a plain stretch onto the back buffer.
    grade_pass(device, *state.grade_pipeline, *renderer.scaled_target, *surface.swap_chain, {});
  } else {
    if (frame != nullptr) write_uniforms(renderer, *frame, surface.width, surface.height);
    draw_shader_scene(device, renderer, *surface.swap_chain);
  }
  if (renderer.scene && renderer.widgets) {
    // The widgets go over the full-size picture, after any stretch.
    const bool bands = frame != nullptr && frame->audio_reactive;
    // Without frame values, or with audio reaction off, the widgets get sixteen zero bands.
    draw_widget_overlay(*renderer.widgets, renderer.scene->widgets, device, *surface.swap_chain,
                        bands ? frame->spectrum.bands : std::array<float, 16>{});
  }
  const auto& settings = state.config->settings;
  // Drawn last, so the backdrop also lies over any widgets in its area.
  if (surface.taskbar_rect &&
      taskbar_backdrop_active(state.taskbar_pipeline.has_value(), settings.taskbar_style, settings.taskbar_opacity)) {
    draw_taskbar_backdrop(*state.taskbar_pipeline, device, *surface.swap_chain, *surface.taskbar_rect,
                          settings.taskbar_style, state.taskbar_color, settings.taskbar_opacity);
  }
}

}  // namespace

// The lower bound of 50 ms also keeps the division in step_fade away from zero.
std::chrono::milliseconds fade_duration(std::uint32_t transition_duration_ms) {
  return std::chrono::milliseconds(std::clamp<std::uint32_t>(transition_duration_ms, 50, 2000));
}

// Cubic ease-out from 20 to 255: t = 0 gives 20, t = 0.5 gives 0.875 * 235 + 20, rounded to 226,
// and t = 1 gives 255.
std::uint8_t fade_alpha(double t) {
  const double eased = 1.0 - std::pow(1.0 - std::clamp(t, 0.0, 1.0), 3.0);
  return static_cast<std::uint8_t>(std::clamp<long>(std::lround(eased * 235.0 + 20.0), 20, 255));
}

// Moves 12% of the remaining way to the cursor on each call, so 0.5 heading for 1.0 becomes 0.56.
// The step is per call, not per second. An unknown cursor holds the last point; parallax off jumps
// to the centre.
UnitPoint smooth_cursor(UnitPoint smoothed, std::optional<ScreenPoint> cursor, const ScreenRect& box, bool parallax) {
  if (!parallax) return {0.5f, 0.5f};
  if (!cursor) return smoothed;
  const float tx =
      std::clamp(static_cast<float>(cursor->x - box.x) / static_cast<float>(std::max(box.w, 1)), 0.0f, 1.0f);
  const float ty =
      std::clamp(static_cast<float>(cursor->y - box.y) / static_cast<float>(std::max(box.h, 1)), 0.0f, 1.0f);
  smoothed.x += (tx - smoothed.x) * 0.12f;
  smoothed.y += (ty - smoothed.y) * 0.12f;
  return smoothed;
}

// Bounds the step so that a long stall does not make the animation leap: 0.5 s at rate 2 advances
// the clock by 0.1 * 2 = 0.2.
float shader_clock_step(double dt_seconds, float playback_rate) {
  const double dt = std::clamp(dt_seconds, 0.001, 0.1);
  return static_cast<float>(std::clamp(playback_rate, 0.25f, 2.0f) * dt);
}

FrameResult render_frame(EngineState& state, FrameServices& services) {
  if (submit_frame(state, services) == FrameResult::DeviceLost) return FrameResult::DeviceLost;
  return finish_frame(state, services.clock.now());
}

FrameResult submit_frame(EngineState& state, FrameServices& services) {
  const auto now = services.clock.now();
  // During the back-off no frame work runs at all, and Done keeps the caller from mounting early.
  if (state.device_loss.retry_at) {
    // The lost device waited out its back-off: mount again now.
    if (now < *state.device_loss.retry_at) return FrameResult::Done;
    state.device_loss.retry_at.reset();
    return FrameResult::DeviceLost;
  }
  step_fade(state, services, now);
  // A clock that has not moved forward gives 0, which the later clamps raise to 0.001.
  const double dt =
      now > state.last_frame_time ? std::chrono::duration<double>(now - state.last_frame_time).count() : 0.0;
  state.last_frame_time = now;
  const auto& settings = state.config->settings;
  state.smoothed_cursor =
      smooth_cursor(state.smoothed_cursor, services.cursor_position ? services.cursor_position() : std::nullopt,
                    state.virtual_desktop_box, settings.mouse_parallax);
  FrameValues frame;
  frame.delta = static_cast<float>(std::clamp(dt, 0.001, 0.1));
  frame.cursor = state.smoothed_cursor;
  frame.mouse_parallax = settings.mouse_parallax;
  frame.audio_reactive = settings.audio_reactive;
  if (services.spectrum) frame.spectrum = services.spectrum();
  // Placed before the device check, so lighting keeps running while there is no device.
  step_lighting(state, now, frame.spectrum.bass);
  if (!state.device) return FrameResult::Done;
  if (render_video_players(state) == VideoStep::DeviceLost) {
    return note_device_loss(state, now) ? FrameResult::DeviceLost : FrameResult::Done;
  }

  for (auto& surface : state.surfaces) {
    if (surface.content.kind != SurfaceContent::Kind::Live) continue;
    // A paused surface is still drawn until it has shown one frame; otherwise it would stay empty.
    if (surface.pause != pause_running && surface.has_frame) continue;
    auto* renderer = surface.content.renderer.get();
    if (renderer == nullptr || (!renderer->shader && !renderer->scene)) {
      // There is nothing to draw here, so the surface counts as having its frame.
      surface.has_frame = true;
      continue;
    }
    // Each renderer has its own clock, which stands still while its surface rests and goes on from
    // there without a jump.
    renderer->clock += shader_clock_step(dt, renderer->adjustments.playback_rate);
    draw_live_surface(state, surface, &frame);
    surface.swap_chain->submit();
    surface.frame_submitted = true;
  }
  return FrameResult::Done;
}

bool frame_in_flight(const EngineState& state) {
  return std::any_of(state.surfaces.begin(), state.surfaces.end(), [](const Surface& s) { return s.frame_submitted; });
}

// Surfaces with nothing submitted count as drawn, so this is also true when no frame is in flight.
bool frame_drawn(EngineState& state) {
  return std::all_of(state.surfaces.begin(), state.surfaces.end(),
                     [](Surface& s) { return !s.frame_submitted || s.swap_chain->frame_drawn(); });
}

bool frame_drawn_is_told(const EngineState& state) {
  return std::all_of(state.surfaces.begin(), state.surfaces.end(),
                     [](const Surface& s) { return !s.frame_submitted || s.swap_chain->tells_frame_drawn(); });
}

void abandon_frame(EngineState& state) {
  for (auto& surface : state.surfaces) surface.frame_submitted = false;
}

// Presents what submit_frame left behind. The flag is cleared before the present, so a failed one
// is not repeated for the same frame; has_frame is set only on success, so a paused surface that
// failed is drawn again.
FrameResult finish_frame(EngineState& state, Clock::time_point now) {
  for (auto& surface : state.surfaces) {
    if (!std::exchange(surface.frame_submitted, false)) continue;
    const auto presented = surface.swap_chain->present();
    if (!presented) {
      log_warn(log_target::engine, "着色器/场景渲染失败: {}", presented.error().message);
      continue;
    }
    if (*presented == platform::PresentOutcome::DeviceLost) {
      log_warn(log_target::engine, "着色器渲染检测到设备丢失，准备重建");
      // The device is gone with the rest of the frame: nothing more to show.
      abandon_frame(state);
      // When the loss has to wait, Done is returned and retry_at makes a later submit_frame report
      // DeviceLost.
      return note_device_loss(state, now) ? FrameResult::DeviceLost : FrameResult::Done;
    }
    surface.has_frame = true;
  }
  return FrameResult::Done;
}

// Repaints paused surfaces that already have a frame, for instance after a change of backdrop.
// Passing no frame values leaves uniforms and clock alone, so the animation does not advance.
void redraw_resting_surfaces(EngineState& state) {
  if (!state.device) return;
  redraw_resting_video(state);
  for (auto& surface : state.surfaces) {
    const auto* renderer = surface.content.renderer.get();
    if (surface.content.kind != SurfaceContent::Kind::Live || surface.pause == pause_running || !surface.has_frame ||
        renderer == nullptr || (!renderer->shader && !renderer->scene)) {
      continue;
    }
    draw_live_surface(state, surface, nullptr);
    // A frame still being drawn is drawn over and shown once, when it is finished.
    if (surface.frame_submitted) {
      surface.swap_chain->submit();
    } else {
      (void)surface.swap_chain->present();
    }
  }
}

}  // namespace kr::engine
