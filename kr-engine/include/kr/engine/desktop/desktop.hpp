#pragma once
#include <functional>
#include <optional>
#include <vector>

#include "kr/engine/desktop/monitors.hpp"
#include "kr/engine/platform/desktop_host.hpp"

namespace kr::engine {

struct SurfaceWindow {
  WindowHandle window = 0;
  MonitorInfo monitor;
};

// What the last mount left on the desktop.
struct HostCheckInput {
  const std::vector<MonitorInfo>& monitors;
  const DesktopHost* host;  // none: nothing mounted
  const std::vector<SurfaceWindow>& surfaces;
};

// True when the surfaces must be mounted again: the monitor set changed (any
// field), the host window is gone, or a surface window is gone. Otherwise
// moves displaced windows back, restacks them, and redraws static surfaces
// when something moved.
bool check_desktop_host(DesktopHosting& desktop, DisplaySource& displays, const HostCheckInput& mounted,
                        const std::function<void()>& redraw_static_surfaces);

}  // namespace kr::engine
