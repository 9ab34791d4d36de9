#pragma once
// X11 pieces shared by the engine's Linux adapters.
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kr/engine/desktop/geometry.hpp"
#include "kr/engine/desktop/monitors.hpp"

namespace kr::engine::linux_x11 {

// Drops the X error recorded for `d` (see x_error_since), so that a later
// connection at the same address does not inherit it.
void forget_x_errors(Display* d);

struct DisplayCloser {
  void operator()(Display* d) const {
    if (!d) return;
    forget_x_errors(d);
    XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The engine's one X connection: the platform opens it with its hidden
// window and hands it to the desktop, the displays, the render device and
// the cursor.
class DisplayConnection {
 public:
  // None when no X server answers on $DISPLAY.
  static std::unique_ptr<DisplayConnection> open();
  ~DisplayConnection();
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;

  Display* get() const { return display_.get(); }
  // EGL keeps one display per native connection for the life of the
  // process: ending it unloads the driver (whose caches then count as
  // leaks), and closing the connection under it would leave it dangling for
  // a later connection at the same address. So once the render device has
  // used the connection, it stays open until the process ends.
  void keep_for_egl() { kept_for_egl_ = true; }

 private:
  explicit DisplayConnection(DisplayPtr display) : display_(std::move(display)) {}
  DisplayPtr display_;
  bool kept_for_egl_ = false;
};

// The pointer's position on the connection's screen; none when unreadable.
std::optional<ScreenPoint> cursor_position(Display* display);

// The displays of an X screen as RandR 1.5 monitors (the whole screen as one
// display when the server has no RandR monitors).
class X11DisplaySource final : public DisplaySource {
 public:
  explicit X11DisplaySource(Display* dpy) : dpy_(dpy) {}
  std::vector<DisplayOutput> displays() override;
  std::set<std::string> hdr_device_names() override { return {}; }

 private:
  bool has_randr_monitors();
  Display* dpy_;
  std::optional<bool> randr_monitors_;  // the server's RandR version, asked once
};

}  // namespace kr::engine::linux_x11
