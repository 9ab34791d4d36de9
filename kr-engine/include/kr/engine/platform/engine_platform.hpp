#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/waker.hpp"
#include "kr/engine/desktop/geometry.hpp"
#include "kr/engine/desktop/monitors.hpp"
#include "kr/engine/platform/desktop_host.hpp"
#include "kr/engine/platform/policy_system.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/platform/taskbar.hpp"
#include "kr/engine/runtime/engine_event.hpp"
#include "kr/engine/runtime/scoped_stop.hpp"
#include "kr/engine/tray/tray_menu.hpp"

namespace kr::engine {

// The engine thread's clocks: a monotonic one for deadlines and frame times,
// and Unix milliseconds for timed pauses.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual std::uint64_t unix_ms() = 0;
};

// The system clocks.
class SystemClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  std::uint64_t unix_ms() override;
};

// What the engine process needs from the operating system around its loop:
// the single-instance guard, the window-system connection with its message
// pump, the one-second tick, the frame timer, the session notifications,
// the user's idle time, the tray icon and the hotkeys, and what is reached
// through the connection (the desktop, the displays, the render device for
// the surface windows, the pointer). The platform owns every handle the
// loop waits on; each start-up step hands back the stop that undoes it,
// which must run before the platform goes.
class EnginePlatform {
 public:
  virtual ~EnginePlatform() = default;

  // Start-up, in the engine's order.
  // none: another engine holds the guard (this one leaves quietly).
  virtual kr::core::Result<std::optional<ScopedStop>> acquire_single_instance() = 0;
  virtual void lower_priority() = 0;
  // The connection that stands in for the hidden window: window-system
  // messages, the command wake-up and display changes arrive through it.
  virtual kr::core::Result<ScopedStop> open_message_window() = 0;
  virtual ScopedStop register_session_notifications() = 0;
  virtual ScopedStop start_tick_timer() = 0;
  virtual kr::core::Result<ScopedStop> create_frame_timer() = 0;
  // The control channel's wake-up: while it is raised a wait ends and the
  // pump reports a queued command.
  virtual void watch_command_waker(std::shared_ptr<kr::core::platform::Waker> waker) = 0;

  // One turn. `pump` turns every pending message into this turn's events.
  virtual PumpResult pump() = 0;
  // Sleeps until a message, the tick, a wake-up or (with `frame_timer`) the
  // frame timer; at most `timeout`.
  virtual void wait(std::chrono::milliseconds timeout, bool frame_timer) = 0;
  // Arms the frame timer once, `due` from now.
  virtual kr::core::Result<void> arm_frame_timer(std::chrono::nanoseconds due) = 0;
  // Time since the user's last input; none when it cannot be read.
  virtual std::optional<std::chrono::milliseconds> idle_time() = 0;

  // The tray icon (added again after the shell restarted) and the global
  // hotkeys: all of them unregistered, then registered when `enabled`.
  virtual void add_tray_icon() = 0;
  virtual void remove_tray_icon() = 0;
  virtual void register_hotkeys(bool enabled) = 0;
  // Shows the tray menu as built now; the item the user picks arrives later
  // as a TrayChoice event.
  virtual void show_tray_menu(const MenuModel& menu) = 0;
  // Starts this program in its UI role and does not wait for it; a failure
  // is ignored.
  virtual void launch_ui_process() = 0;

  // The desktop and its displays, reached through the message connection.
  virtual DesktopHosting& desktop_hosting() = 0;
  virtual DisplaySource& display_source() = 0;
  virtual TaskbarLook& taskbar_look() = 0;
  // The device that draws into the surface windows (see render_device.hpp).
  virtual kr::core::Result<std::unique_ptr<platform::RenderDevice>> create_render_device() = 0;
  // The pointer's position; none when it cannot be read.
  virtual std::optional<ScreenPoint> cursor_position() = 0;
  // What the pause policy samples; a system that reports nothing unless
  // the platform has its probes.
  virtual PolicySystem& policy_system() { return quiet_policy_system_; }

 private:
  QuietPolicySystem quiet_policy_system_;
};

// This system's engine platform. `lock_file` is the single-instance lock;
// `shell_dir` keeps the state of the desktop stand-ins (icons, wallpaper,
// taskbar).
std::unique_ptr<EnginePlatform> make_engine_platform(std::filesystem::path lock_file, std::filesystem::path shell_dir);

}  // namespace kr::engine
