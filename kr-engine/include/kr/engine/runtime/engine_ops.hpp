#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "kr/core/time/scheduler.hpp"
#include "kr/engine/runtime/engine_state.hpp"
#include "kr/engine/render/frame.hpp"
#include "kr/engine/platform/cursor.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/platform/taskbar.hpp"

namespace kr::engine {

// What the engine's operations reach besides the state itself.
struct EngineContext {
  EngineState& state;
  DesktopHosting& desktop;
  DisplaySource& displays;
  TaskbarLook& taskbar;
  EngineConfigStore& store;
  Clock& clock;
  std::function<kr::core::ScheduleTime()> schedule_now;
  std::function<kr::core::Result<std::unique_ptr<platform::RenderDevice>>()> create_device =
      platform::create_render_device;
  std::function<std::optional<ScreenPoint>()> cursor_position = platform::cursor_position;
};

// The mount and the frame over the context's services (see mount.hpp and
// frame.hpp).
void build_surfaces(EngineContext& ctx);
void release_surfaces(EngineContext& ctx);
bool render_frame(EngineContext& ctx);
// Puts the surfaces back under the icons after the desktop was repainted.
void redraw_static_surfaces(EngineContext& ctx);

// Pause reasons of the surfaces from the user's pause, the session and the
// display, and the frame-rate cap from the settings.
void evaluate_pause_policy(EngineContext& ctx);

// The tick's steps.
bool check_schedule_change(EngineContext& ctx);
// `idle_time` is asked only while auto-hiding is configured.
void auto_hide_icons_on_idle(EngineContext& ctx,
                             const std::function<std::optional<std::chrono::milliseconds>()>& idle_time);
bool check_desktop_host(EngineContext& ctx);

// Shows or hides the desktop icon list, when there is one.
void show_desktop_icons(EngineContext& ctx, bool show);

// The teardown of the state: surfaces, icons shown, taskbar and wallpaper put back.
void shutdown_engine_state(EngineContext& ctx);

}  // namespace kr::engine
