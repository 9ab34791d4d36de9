#pragma once
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

#include "kr/core/time/scheduler.hpp"
#include "kr/engine/control/ipc_server.hpp"
#include "kr/engine/desktop/video_mount.hpp"
#include "kr/engine/platform/engine_platform.hpp"
#include "kr/engine/render/frame.hpp"
#include "kr/engine/runtime/engine_state.hpp"

namespace kr::engine {

// Everything the engine thread works with: its state, the platform, the
// configuration file, the clocks and the control channel's command queue.
// The loop, the control-channel methods and the tick's steps all take it.
struct EngineContext {
  EngineState& state;
  EnginePlatform& platform;
  EngineConfigStore& store;
  Clock& clock;
  std::function<kr::core::ScheduleTime()> schedule_now = kr::core::schedule_time_now;
  // The commands the control channel queued for this thread; none without a
  // channel, and none again once the shutdown dropped it.
  std::optional<CommandReceiver> commands{};
  DeviceMediaEngineFactory create_media_engine = platform::create_media_engine;

  DesktopHosting& desktop() const { return platform.desktop_hosting(); }
  DisplaySource& displays() const { return platform.display_source(); }
  TaskbarLook& taskbar() const { return platform.taskbar_look(); }
};

// The mount and the frame over the context's services (see mount.hpp and
// frame.hpp).
void build_surfaces(EngineContext& ctx);
void release_surfaces(EngineContext& ctx);
FrameResult render_frame(EngineContext& ctx);
// The two halves of render_frame (frame.hpp), for a loop that serves others
// while the device draws.
FrameResult submit_frame(EngineContext& ctx);
FrameResult finish_frame(EngineContext& ctx);
// Puts the surfaces back under the icons after the desktop was repainted.
void redraw_static_surfaces(EngineContext& ctx);

// One pass of the pause policy (pause_policy.hpp) over the platform's
// system probes and the engine clock.
void evaluate_pause_policy(EngineContext& ctx);

// The tick's steps.
bool check_schedule_change(EngineContext& ctx);
// `idle_time` is asked only while auto-hiding is configured.
void auto_hide_icons_on_idle(EngineContext& ctx,
                             const std::function<std::optional<std::chrono::milliseconds>()>& idle_time);
bool check_desktop_host(EngineContext& ctx);
// Applies the configured taskbar look again (nothing while it is the
// system's), then refreshes the taskbar rectangles.
void refresh_taskbar_look(EngineContext& ctx);
// Recomputes each surface's taskbar rectangle; still pictures whose
// rectangle changed are drawn again.
void refresh_taskbar_rects(EngineContext& ctx);

// Shows or hides the desktop icon list, when there is one.
void show_desktop_icons(EngineContext& ctx, bool show);

// The teardown of the state: surfaces, icons shown, taskbar and wallpaper put back.
void shutdown_engine_state(EngineContext& ctx);

}  // namespace kr::engine
