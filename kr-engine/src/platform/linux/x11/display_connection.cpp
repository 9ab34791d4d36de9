/*
 * Opens the default X display and owns it; if kept_for_egl_ is set, the destructor moves the
 * display into a process-wide list instead of releasing it.
 */
#include <mutex>
#include <utility>

#include "platform/linux/x11/x11_display.hpp"

namespace kr::engine::linux_x11 {

std::unique_ptr<DisplayConnection> DisplayConnection::open() {
  DisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return nullptr;
  return std::unique_ptr<DisplayConnection>(new DisplayConnection(std::move(display)));
}

DisplayConnection::~DisplayConnection() {
  if (!kept_for_egl_) return;
  // Never destroyed: the connections stay reachable until the process ends.
  static std::mutex mutex;
  static auto* kept = new std::vector<DisplayPtr>();
  // Guards the shared list when connections end on different threads.
  std::lock_guard lock(mutex);
  kept->push_back(std::move(display_));
}

}  // namespace kr::engine::linux_x11
