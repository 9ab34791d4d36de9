/*
 * Decides whether the mounted wallpaper windows can stay. A changed monitor list, or a host or
 * surface window that no longer exists, returns true to ask for a remount; otherwise the windows
 * are put back in place and order here and the answer is false.
 */
#include "kr/engine/desktop/desktop.hpp"

#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

bool check_desktop_host(DesktopHosting& desktop, DisplaySource& displays, const HostCheckInput& mounted,
                        const std::function<void()>& redraw_static_surfaces) {
  const std::vector<MonitorInfo> now = enumerate_monitors(displays);
  if (now != mounted.monitors) {
    log_info(log_target::engine, "检测到显示器拓扑变化: {} -> {} 台，重新铺设壁纸", mounted.monitors.size(),
             now.size());
    return true;
  }
  if (!mounted.host) return false;
  const DesktopHost& host = *mounted.host;
  for (const WindowHandle window : host.windows()) {
    if (!desktop.is_window(window)) {
      log_warn(log_target::engine, "桌面宿主窗口已失效，重新挂载壁纸");
      return true;
    }
  }
  for (const SurfaceWindow& s : mounted.surfaces) {
    if (!desktop.is_window(s.window)) {
      log_warn(log_target::engine, "有壁纸窗口已被系统销毁，重新挂载壁纸");
      return true;
    }
  }
  bool corrected = false;
  std::vector<WindowHandle> windows;
  for (const SurfaceWindow& s : mounted.surfaces) {
    // The call stands left of `||` so that it still runs for the remaining surfaces once
    // `corrected` is true.
    corrected = desktop.correct_surface_position(host, s.window, s.monitor) || corrected;
    windows.push_back(s.window);
  }
  desktop.fix_z_order(host, windows);
  if (corrected && redraw_static_surfaces) redraw_static_surfaces();
  return false;
}

}  // namespace kr::engine
