#pragma once
// The windows the pause policy looks at, read from the window manager's
// EWMH properties: the active window, the client list, each window's state
// (hidden, maximised), desktop, frame extents, class, title, owner and
// process id.
#include <X11/Xlib.h>

#include <optional>
#include <vector>

#include "kr/engine/platform/policy_system.hpp"

namespace kr::engine::linux_x11 {

class X11WindowProbes {
 public:
  // `dpy` points at the connection, which may open later than this object
  // (none: no windows).
  explicit X11WindowProbes(Display* const* dpy) : dpy_(dpy) {}
  std::optional<WindowFacts> foreground_window();
  // The window manager's client list, or without one the root's mapped
  // children that are not override-redirect.
  std::vector<WindowFacts> top_level_windows();

 private:
  struct Atoms {
    Atom active, client_list, state, hidden, max_vert, max_horz, desktop, current_desktop, frame_extents, pid, name,
        utf8, wm_state;
  };
  const Atoms& atoms(Display* d);
  std::optional<WindowFacts> facts(Display* d, Window w);
  Display* const* dpy_;
  Display* atoms_for_ = nullptr;
  Atoms atoms_{};
};

}  // namespace kr::engine::linux_x11
