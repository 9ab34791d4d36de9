#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "kr/engine/render/shader_scene.hpp"
#include "kr/engine/runtime/engine_state.hpp"

namespace kr::engine {

// What a frame reaches outside the engine state.
struct FrameServices {
  DesktopHosting& desktop;
  Clock& clock;
  std::function<std::optional<ScreenPoint>()> cursor_position;  // none: unreadable
  std::function<AudioSpectrum()> spectrum = [] { return AudioSpectrum{}; };
};

// How a frame ended. DeviceLost: the graphics device was lost (or a lost
// device waited out its back-off): the loop mounts everything again at once.
enum class FrameResult : std::uint8_t { Done, DeviceLost };

// One frame on every surface that needs one, waiting for the device to draw
// it: `submit_frame` and then `finish_frame`.
FrameResult render_frame(EngineState& state, FrameServices& services);

// The frame drawn and handed to the device. Video surfaces are presented
// here; live surfaces are left in flight (`Surface::frame_submitted`) while
// the device draws them, so that the engine thread can serve others.
FrameResult submit_frame(EngineState& state, FrameServices& services);
// Whether a submitted frame waits for its present; whether the device has
// drawn all of it (never blocks).
bool frame_in_flight(const EngineState& state);
bool frame_drawn(EngineState& state);
// Every chain with a frame in flight ends the platform's wait once drawn.
bool frame_drawn_is_told(const EngineState& state);
// Presents every surface in flight, in surface order, waiting for the device
// where it is still drawing; the results as a frame's.
FrameResult finish_frame(EngineState& state, Clock::time_point now);
// Drops the frame in flight unshown (its surfaces are about to go).
void abandon_frame(EngineState& state);

// Shows the last frame of every paused live surface again, for windows whose
// contents the window system dropped (an X server without a compositor
// keeps no hidden pixels). Failures are dropped.
void redraw_resting_surfaces(EngineState& state);

// The fade-in: its length for a configured duration, and the window alpha
// at a fraction t of it (an ease-out cubic from 20 to 255).
std::chrono::milliseconds fade_duration(std::uint32_t transition_duration_ms);
std::uint8_t fade_alpha(double t);

// The cursor moves 0.12 of the way to its place in the virtual-desktop box
// per frame; without parallax it rests in the middle.
UnitPoint smooth_cursor(UnitPoint smoothed, std::optional<ScreenPoint> cursor, const ScreenRect& box, bool parallax);

// The clock step of a live surface: dt clamped to 0.001..0.1 s times the
// playback rate clamped to 0.25..2.
float shader_clock_step(double dt_seconds, float playback_rate);

}  // namespace kr::engine
