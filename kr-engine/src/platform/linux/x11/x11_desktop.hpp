#pragma once
// The X11 desktop host: one borderless desktop-type window per monitor, kept
// below every other window. The desktop icons and the system wallpaper
// setting are stand-ins kept as small files in a folder of the data folder.
#include <X11/Xlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kr/engine/platform/desktop_host.hpp"
#include "kr/engine/platform/taskbar.hpp"

namespace kr::engine::linux_x11 {

// Keeps X protocol errors from ending the process; each error is recorded
// with the serial number of the request that failed.
void install_x_error_handler();
// The serial number the next request will carry.
unsigned long x_request_mark(Display* dpy);
// The code of the last error of a request sent since `mark`, or 0. Requests
// that have a reply have had their errors delivered already; for the others
// `sync` waits for the server first.
int x_error_since(Display* dpy, unsigned long mark, bool sync);

// The X11 host: the surfaces are desktop-type windows on the root window.
class X11DesktopHost final : public DesktopHost {
 public:
  explicit X11DesktopHost(Window root_window) : root(root_window) {}
  std::vector<WindowHandle> windows() const override { return {static_cast<WindowHandle>(root)}; }
  std::string_view kind_name() const override { return "X11DesktopWindows"; }
  Window root;
};

class X11DesktopHosting final : public DesktopHosting {
 public:
  // `dpy` points at the connection, which may open later than this object.
  X11DesktopHosting(Display* const* dpy, std::filesystem::path shell_dir)
      : dpy_(dpy), shell_dir_(std::move(shell_dir)) {}

  kr::core::Result<std::unique_ptr<DesktopHost>> locate_desktop_host() override;
  kr::core::Result<WindowHandle> create_surface_window(const DesktopHost& host, const MonitorInfo& monitor) override;
  void destroy_surface_window(WindowHandle window) override;
  bool is_window(WindowHandle window) override;
  bool correct_surface_position(const DesktopHost& host, WindowHandle window, const MonitorInfo& monitor) override;
  void fix_z_order(const DesktopHost& host, const std::vector<WindowHandle>& windows) override;
  void set_surface_alpha(WindowHandle window, bool layered, std::uint8_t alpha) override;
  std::optional<WindowHandle> find_desktop_icon_list() override;
  void show_icon_list(WindowHandle list, bool show) override;
  bool icon_list_visible(WindowHandle list) override;
  std::optional<std::string> read_system_wallpaper_path() override;
  void restore_system_wallpaper(const std::optional<std::string>& saved) override;

 private:
  Display* dpy() const { return *dpy_; }
  Display* const* dpy_;
  std::filesystem::path shell_dir_;
};

// The taskbar stand-in of the desktop shell. Its taskbars are the X server's
// panels (docks that reserve room at a screen edge), or without any panel
// one taskbar of its own, shown over the strip that the work area leaves
// free (hidden when the work area is the whole screen). Each taskbar's
// accent policy is kept in one file, a line per taskbar:
//
//   0x100000000 Shell_TrayWnd visible=0 rect=none accent=1,2,0xff302010,0 notified=0
//
// so the look outlives the engine as the system's would, and tests can read it.
class X11TaskbarShell final : public TaskbarShell {
 public:
  // `dpy` points at the connection, which may open later than this object.
  X11TaskbarShell(Display* const* dpy, std::filesystem::path file);

  std::vector<TaskbarWindow> find_taskbar_windows() override;
  CompositionCalls load_window_composition_attribute() override { return {true, true}; }
  std::optional<AccentPolicy> get_window_accent(TaskbarWindow window) override;
  bool set_window_accent(TaskbarWindow window, const AccentPolicy& policy) override;
  bool is_window_visible(TaskbarWindow window) override;
  std::optional<WindowRect> window_rect(TaskbarWindow window) override;
  void notify_look_changed(TaskbarWindow window) override;

 private:
  static std::vector<Window> panel_windows(Display* d);
  static std::optional<WindowRect> work_area_strip(Display* d);
  void record();

  Display* const* dpy_;
  std::filesystem::path file_;
  std::map<TaskbarWindow, AccentPolicy> policies_;
  std::map<TaskbarWindow, unsigned> notified_;
  std::vector<TaskbarWindow> listed_;   // by the latest find_taskbar_windows
  std::vector<std::string> described_;  // their visibility and rectangle, once read
  std::string last_written_;
};

}  // namespace kr::engine::linux_x11
