#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "kr/engine/platform/engine_platform.hpp"

namespace kr::engine {

// One window-system event as a 64-bit value: bits 0-7 the kind, bit 8 a flag
// (session and display kinds), bits 32-63 the hotkey id (hotkey kind).
enum class EngineEventKind : std::uint8_t {
  TaskbarCreated = 0,   // the shell (re)started
  DisplayChange = 1,    // monitor layout or DPI changed
  Session = 2,          // flag 1 locked, 0 unlocked
  DisplayPower = 3,     // flag 1 display off, 0 on or dimmed
  Tick = 4,             // the one-second tick
  CommandQueued = 5,    // the control channel queued a command
  TrayMenu = 6,         // open the tray menu
  TrayDoubleClick = 7,  // tray icon double-clicked
  Hotkey = 8,           // a global hotkey; its id in the high half
  Close = 9,            // stop the engine
};

struct EngineEvent {
  std::uint64_t bits = 0;

  static EngineEvent make(EngineEventKind kind, bool flag = false, std::uint32_t hotkey_id = 0) {
    return {static_cast<std::uint64_t>(kind) | (flag ? 1ull << 8 : 0ull) |
            (static_cast<std::uint64_t>(hotkey_id) << 32)};
  }
  std::uint8_t kind() const { return static_cast<std::uint8_t>(bits & 0xFF); }
  bool flag() const { return (bits >> 8) & 1; }
  std::uint32_t hotkey_id() const { return static_cast<std::uint32_t>(bits >> 32); }
  bool operator==(const EngineEvent&) const = default;
};

// The engine thread's event queue (per thread, first in first out).
void push_engine_event(EngineEvent event);
std::vector<EngineEvent> drain_engine_events();

// The surface repaint flag (process-wide): set when a surface window needs
// painting, consumed by the loop, cleared by a completed mount.
void request_surface_repaint();
bool take_surface_repaint();

// The loop's own values, not part of the engine state.
struct LoopControl {
  bool reapply = false;                        // mount again at the end of this turn
  std::optional<Clock::time_point> deadline;   // re-mount deadline
  std::uint32_t host_check_counter = 0;
  bool running = true;

  // A new deadline always replaces a pending one.
  void set_deadline(Clock::time_point now, std::chrono::milliseconds delay) { deadline = now + delay; }
};

inline constexpr std::chrono::milliseconds display_change_delay{350};
inline constexpr std::chrono::milliseconds shell_restart_delay{1000};
inline constexpr std::chrono::milliseconds host_lost_delay{350};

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

// Everything the loop calls out to. The engine runtime implements it over its
// state; tests record the calls.
class EngineActions {
 public:
  virtual ~EngineActions() = default;

  virtual EngineFlags& flags() = 0;
  virtual bool rotate_on_unlock() = 0;

  // Events.
  virtual void forget_saved_taskbar_state() = 0;
  virtual void add_tray_icon() = 0;
  virtual void evaluate_pause_policy() = 0;
  virtual void redraw_static_surfaces() = 0;
  virtual void rotate_next_wallpaper() = 0;
  virtual void pick_random_wallpaper() = 0;
  // Hotkey 4: mutes when sound is on, turns sound on when muted.
  virtual void toggle_wallpaper_muted() = 0;
  virtual void flip_desktop_icons() = 0;
  virtual void show_tray_menu(LoopControl& loop) = 0;
  virtual void launch_ui_process() = 0;

  // Commands queued by the control channel, answered in arrival order.
  virtual void handle_commands(LoopControl& loop) = 0;

  // Mount and frames.
  virtual void build_surfaces() = 0;
  virtual void register_hotkeys(bool enabled) = 0;
  virtual bool hotkeys_enabled() = 0;
  virtual bool needs_frame() = 0;
  // True when the graphics device was lost.
  virtual bool render_frame() = 0;
  virtual std::uint32_t target_frame_rate() = 0;

  // Tick steps.
  virtual bool check_schedule_change() = 0;
  virtual void auto_hide_icons_on_idle() = 0;
  virtual bool check_desktop_host() = 0;
  virtual void refresh_taskbar_look() = 0;

  // Teardown.
  virtual void stop_control_channel() = 0;
  virtual void shutdown_engine_state() = 0;
  virtual void remove_tray_icon() = 0;
  virtual void drop_command_receiver() = 0;
};

// One turn of the loop; false when the engine must shut down.
bool engine_turn(EnginePlatform& platform, Clock& clock, EngineActions& actions, LoopControl& loop);
// Runs turns until the engine is told to stop, then tears down.
void run_engine_loop(EnginePlatform& platform, Clock& clock, EngineActions& actions);
// The teardown after the loop, in the engine's order.
void shutdown_engine(EnginePlatform& platform, EngineActions& actions);

// Parts of a turn, exposed for tests.
void handle_engine_event(EngineEvent event, Clock& clock, EngineActions& actions, LoopControl& loop);
void engine_tick(Clock& clock, EngineActions& actions, LoopControl& loop);

}  // namespace kr::engine
