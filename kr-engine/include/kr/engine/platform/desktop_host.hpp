#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/error.hpp"
#include "kr/engine/desktop/monitors.hpp"

namespace kr::engine {

// A window of the desktop's window system; 0 is no window.
using WindowHandle = std::uint64_t;

// The window that hosts the surfaces, as a desktop adapter found it. Each
// adapter keeps its own facts about the host in its own type and is handed
// back only the hosts it located.
class DesktopHost {
 public:
  virtual ~DesktopHost() = default;
  // The windows the hosting stands on, the surfaces' parent first: when one
  // of them is gone the surfaces are mounted again.
  virtual std::vector<WindowHandle> windows() const = 0;
  // How the adapter hosts the surfaces, by its own name (for the logs).
  virtual std::string_view kind_name() const = 0;
};

// The desktop as the engine uses it: the host of its surface windows, the
// windows themselves, the desktop icon list and the system wallpaper setting.
// Everything runs on the engine thread.
class DesktopHosting {
 public:
  virtual ~DesktopHosting() = default;

  virtual kr::core::Result<std::unique_ptr<DesktopHost>> locate_desktop_host() = 0;
  // A new surface window over the monitor, below the desktop icons.
  virtual kr::core::Result<WindowHandle> create_surface_window(const DesktopHost& host, const MonitorInfo& monitor) = 0;
  virtual void destroy_surface_window(WindowHandle window) = 0;
  virtual bool is_window(WindowHandle window) = 0;
  // True when the window had to be moved back over its monitor.
  virtual bool correct_surface_position(const DesktopHost& host, WindowHandle window, const MonitorInfo& monitor) = 0;
  // Restacks the surface windows where the host needs it.
  virtual void fix_z_order(const DesktopHost& host, const std::vector<WindowHandle>& windows) = 0;
  virtual void set_surface_alpha(WindowHandle window, bool layered, std::uint8_t alpha) = 0;

  virtual std::optional<WindowHandle> find_desktop_icon_list() = 0;
  virtual void show_icon_list(WindowHandle list, bool show) = 0;
  virtual bool icon_list_visible(WindowHandle list) = 0;

  // The desktop wallpaper the system has configured now (empty text: none
  // set); none when it cannot be read.
  virtual std::optional<std::string> read_system_wallpaper_path() = 0;
  // Re-applies the configured wallpaper, or `saved` when none is configured.
  virtual void restore_system_wallpaper(const std::optional<std::string>& saved) = 0;
};

}  // namespace kr::engine
