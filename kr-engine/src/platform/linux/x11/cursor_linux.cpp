// The pointer from the X server, on the engine's connection (the engine
// thread asks once per frame).
#include "platform/linux/x11/x11_display.hpp"

namespace kr::engine::linux_x11 {

std::optional<ScreenPoint> cursor_position(Display* display) {
  if (display == nullptr) return std::nullopt;
  Window root = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    return std::nullopt;
  }
  return ScreenPoint{root_x, root_y};
}

}  // namespace kr::engine::linux_x11
