// The pointer from the X server, over a connection of its own kept for the
// process (the engine thread asks once per frame).
#include "kr/engine/platform/cursor.hpp"

#include <X11/Xlib.h>

namespace kr::engine::platform {

std::optional<ScreenPoint> cursor_position() {
  static Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    return std::nullopt;
  }
  return ScreenPoint{root_x, root_y};
}

}  // namespace kr::engine::platform
