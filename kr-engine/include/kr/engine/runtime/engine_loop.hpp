#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kr/engine/platform/engine_platform.hpp"
#include "kr/engine/runtime/engine_event.hpp"
#include "kr/engine/runtime/scoped_stop.hpp"

namespace kr::engine {

struct EngineContext;

// The loop's own values, not part of the engine state.
struct LoopControl {
  bool reapply = false;                       // mount again at the end of this turn
  std::optional<Clock::time_point> deadline;  // re-mount deadline
  std::uint32_t host_check_counter = 0;
  bool running = true;
  bool repaint = false;  // a surface window asked to be painted this turn
  // The profile ids of the tray menu last shown, which its items stand for.
  std::vector<std::string> tray_profile_ids;

  // A new deadline always replaces a pending one.
  void set_deadline(Clock::time_point now, std::chrono::milliseconds delay) { deadline = now + delay; }
};

inline constexpr std::chrono::milliseconds display_change_delay{350};
inline constexpr std::chrono::milliseconds shell_restart_delay{1000};
inline constexpr std::chrono::milliseconds host_lost_delay{350};
// How often the fences of a frame in flight are looked at between messages.
inline constexpr std::chrono::milliseconds drawing_poll{1};
// The longest wait for a frame whose device tells when it is drawn; the
// wait normally ends with the device's word.
inline constexpr std::chrono::milliseconds drawing_told_wait{250};

// The user's pause: untimed (manual, no end), timed (manual, end), running.
struct PauseFlags {
  std::optional<std::uint64_t> timed_pause_until_ms;
  bool manual_paused = false;
};

// The loop-visible part of the engine state.
struct EngineFlags {
  PauseFlags pause;
  bool session_locked = false;
  bool display_off = false;
};

// Ends a timed pause whose end has come; true when it did (one Info line).
bool expire_timed_pause(PauseFlags& pause, std::uint64_t now_unix_ms);

// Frames per second: a non-zero cap as it is; else the fastest monitor
// (60 without monitors), at least 24; never above 240.
std::uint32_t target_frame_rate(std::uint32_t frame_rate_cap, const std::vector<std::uint32_t>& refresh_hz);

// What the engine took at start-up, each undone by the shutdown in the
// engine's order (the control channel's stop first, the single-instance
// guard last); whatever is left is undone when this goes.
struct EngineHandles {
  ScopedStop single_instance;
  ScopedStop message_window;
  ScopedStop session_notifications;
  ScopedStop tick_timer;
  ScopedStop control_channel;  // raises the server's stop flag
  ScopedStop frame_timer;
  ScopedStop audio_capture;  // stops the capture thread and waits for it
};

// One turn of the loop; false when the engine must shut down.
bool engine_turn(EngineContext& ctx, LoopControl& loop);
// Runs turns until the engine is told to stop, then tears down.
void run_engine_loop(EngineContext& ctx, EngineHandles& handles);
// The teardown after the loop, in the engine's order.
void shutdown_engine(EngineContext& ctx, EngineHandles& handles);

// Parts of a turn, exposed for tests.
void handle_engine_event(const EngineEvent& event, EngineContext& ctx, LoopControl& loop);
void engine_tick(EngineContext& ctx, LoopControl& loop);
// A hotkey's action; the tray's items of the same name share it.
void handle_hotkey(Hotkey hotkey, EngineContext& ctx, LoopControl& loop);

}  // namespace kr::engine
