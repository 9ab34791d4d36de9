#pragma once
#include <functional>
#include <memory>

#include "kr/core/model/error.hpp"
#include "kr/core/time/scheduler.hpp"
#include "kr/engine/desktop/video_mount.hpp"
#include "kr/engine/lighting/accent.hpp"
#include "kr/engine/platform/media_engine.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/platform/taskbar.hpp"
#include "kr/engine/runtime/engine_state.hpp"

namespace kr::engine {

// What a mount reaches outside the engine state.
struct MountServices {
  EngineConfigStore& config;
  DesktopHosting& desktop;
  DisplaySource& displays;
  TaskbarLook& taskbar;
  Clock& clock;
  std::function<kr::core::Result<std::unique_ptr<platform::RenderDevice>>()> create_device =
      platform::create_render_device;
  std::function<kr::core::ScheduleTime()> schedule_time = kr::core::schedule_time_now;
  std::function<void()> evaluate_pause_policy = [] {};
  DeviceMediaEngineFactory create_media_engine = platform::create_media_engine;
  // Makes the wallpaper's accent the system's (when the setting asks for it).
  std::function<kr::core::Result<void>(std::string_view)> apply_windows_accent = [](std::string_view accent) {
    return apply_windows_accent_color(accent);
  };
};

// Releases everything the last mount drew with: players, surfaces (their
// renderers and chains before their windows), the host, the pipelines and
// the device.
void release_surfaces(EngineState& state, DesktopHosting& desktop);

// The mount: a full teardown, then one surface per monitor from config.json.
// Failures are logged and leave fewer or no surfaces.
void build_surfaces(EngineState& state, MountServices& services);

// True while something on screen moves or still lacks its first frame.
bool needs_frame(const EngineState& state, Clock::time_point now);

}  // namespace kr::engine
