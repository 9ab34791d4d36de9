#pragma once
// X11 pieces shared by the engine's Linux adapters.
#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kr/engine/desktop/monitors.hpp"

namespace kr::engine::linux_x11 {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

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
