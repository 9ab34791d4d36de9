#include <X11/Xatom.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "kr/core/store/data_dirs.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_properties.hpp"

namespace kr::engine::linux_x11 {

namespace {

// The stand-in's own primary taskbar, used when the X server has no panel.
// X resource ids have 29 bits, so this one can never be a real window.
constexpr TaskbarWindow stand_in_taskbar = TaskbarWindow{1} << 32;

std::optional<TaskbarWindow> parse_window(std::string_view text) {
  try {
    return static_cast<TaskbarWindow>(std::stoull(std::string(text), nullptr, 16));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

X11TaskbarShell::X11TaskbarShell(Display* const* dpy, std::filesystem::path file) : dpy_(dpy), file_(std::move(file)) {
  // The policies the windows had when the last engine ended.
  std::ifstream in(file_);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string window_text, class_name, field;
    fields >> window_text >> class_name;
    const auto window = parse_window(window_text);
    if (!window) continue;
    while (fields >> field) {
      AccentPolicy p;
      if (std::sscanf(field.c_str(), "accent=%u,%u,%x,%u", &p.accent_state, &p.accent_flags, &p.gradient_color,
                      &p.animation_id) == 4) {
        policies_[*window] = p;
      }
    }
  }
}

std::vector<Window> X11TaskbarShell::panel_windows(Display* d) {
  const Window root = DefaultRootWindow(d);
  const auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  const Atom client_list = atom("_NET_CLIENT_LIST"), type = atom("_NET_WM_WINDOW_TYPE"),
             dock = atom("_NET_WM_WINDOW_TYPE_DOCK"), strut_partial = atom("_NET_WM_STRUT_PARTIAL"),
             strut = atom("_NET_WM_STRUT");
  std::vector<Window> candidates = property_items<Window>(d, root, client_list, XA_WINDOW);
  if (candidates.empty()) {
    // No window manager: the root's own children, in stacking order.
    Window root_back = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (XQueryTree(d, root, &root_back, &parent, &children, &n)) {
      candidates.assign(children, children + n);
      if (children) XFree(children);
    }
  }
  std::vector<Window> panels;
  for (const Window w : candidates) {
    const auto types = property_items<Atom>(d, w, type, XA_ATOM);
    if (std::find(types.begin(), types.end(), dock) == types.end()) continue;
    // A dock that reserves no room (a floating launcher) is no taskbar.
    if (property_items<long>(d, w, strut_partial, XA_CARDINAL).empty() &&
        property_items<long>(d, w, strut, XA_CARDINAL).empty()) {
      continue;
    }
    panels.push_back(w);
  }
  return panels;
}

std::optional<WindowRect> X11TaskbarShell::work_area_strip(Display* d) {
  const Window root = DefaultRootWindow(d);
  const auto area = property_items<long>(d, root, XInternAtom(d, "_NET_WORKAREA", False), XA_CARDINAL);
  const std::size_t desktop = cardinal(d, root, XInternAtom(d, "_NET_CURRENT_DESKTOP", False)).value_or(0) * 4;
  if (area.size() < desktop + 4) return std::nullopt;
  const int screen = DefaultScreen(d);
  const long sw = DisplayWidth(d, screen), sh = DisplayHeight(d, screen);
  const long x = area[desktop], y = area[desktop + 1], w = area[desktop + 2], h = area[desktop + 3];
  // The widest margin the work area leaves is the panel.
  const long top = y, bottom = sh - (y + h), left = x, right = sw - (x + w);
  const long widest = std::max({top, bottom, left, right});
  if (widest <= 0) return std::nullopt;
  const auto rect = [](long l, long t, long r, long b) {
    return WindowRect{static_cast<std::int32_t>(l), static_cast<std::int32_t>(t), static_cast<std::int32_t>(r),
                      static_cast<std::int32_t>(b)};
  };
  if (widest == bottom) return rect(0, y + h, sw, sh);
  if (widest == top) return rect(0, 0, sw, y);
  if (widest == left) return rect(0, 0, x, sh);
  return rect(x + w, 0, sw, sh);
}

std::vector<TaskbarWindow> X11TaskbarShell::find_taskbar_windows() {
  Display* d = *dpy_;
  std::vector<TaskbarWindow> out;
  if (d) {
    for (const Window w : panel_windows(d)) out.push_back(static_cast<TaskbarWindow>(w));
  }
  if (out.empty()) out.push_back(stand_in_taskbar);
  listed_ = out;
  described_.clear();
  return out;
}

std::optional<AccentPolicy> X11TaskbarShell::get_window_accent(TaskbarWindow window) {
  const auto it = policies_.find(window);
  return it != policies_.end() ? it->second : AccentPolicy{};
}

bool X11TaskbarShell::set_window_accent(TaskbarWindow window, const AccentPolicy& policy) {
  policies_[window] = policy;
  record();
  return true;
}

bool X11TaskbarShell::is_window_visible(TaskbarWindow window) {
  Display* d = *dpy_;
  if (!d) return false;
  if (window == stand_in_taskbar) return work_area_strip(d).has_value();
  // Both queries have replies: a window that is gone makes them return 0.
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, static_cast<Window>(window), &attrs)) return false;
  return attrs.map_state == IsViewable;
}

std::optional<WindowRect> X11TaskbarShell::window_rect(TaskbarWindow window) {
  Display* d = *dpy_;
  if (!d) return std::nullopt;
  if (window == stand_in_taskbar) return work_area_strip(d);
  const Window w = static_cast<Window>(window);
  XWindowAttributes attrs{};
  Window child = 0;
  int x = 0, y = 0;
  if (!XGetWindowAttributes(d, w, &attrs) || !XTranslateCoordinates(d, w, attrs.root, 0, 0, &x, &y, &child)) {
    return std::nullopt;
  }
  return WindowRect{x, y, x + attrs.width, y + attrs.height};
}

void X11TaskbarShell::notify_look_changed(TaskbarWindow window) {
  ++notified_[window];
  Display* d = *dpy_;
  // A panel repaints itself on exposure; the stand-in has nothing to paint.
  if (d && window != stand_in_taskbar) {
    // A panel that is gone meanwhile only makes the error handler note it.
    XClearArea(d, static_cast<Window>(window), 0, 0, 0, 0, True);
    XFlush(d);
  }
  record();
}

void X11TaskbarShell::record() {
  // The windows and places of the latest listing: the look is set window by
  // window right after one, and every setting writes the record.
  if (listed_.empty()) find_taskbar_windows();
  if (described_.size() != listed_.size()) {
    described_.clear();
    for (const TaskbarWindow window : listed_) {
      const auto rect = window_rect(window);
      described_.push_back(
          fmt::format("visible={} rect={}", is_window_visible(window) ? 1 : 0,
                      rect ? fmt::format("{},{},{},{}", rect->left, rect->top, rect->right, rect->bottom) : "none"));
    }
  }
  std::string text;
  for (std::size_t i = 0; i < listed_.size(); ++i) {
    const TaskbarWindow window = listed_[i];
    const AccentPolicy p = get_window_accent(window).value_or(AccentPolicy{});
    const auto notified = notified_.find(window);
    text +=
        fmt::format("{:#x} {} {} accent={},{},{:#010x},{} notified={}\n", window,
                    i == 0 ? "Shell_TrayWnd" : "Shell_SecondaryTrayWnd", described_[i], p.accent_state, p.accent_flags,
                    p.gradient_color, p.animation_id, notified != notified_.end() ? notified->second : 0);
  }
  if (text == last_written_) return;  // the tick re-applies every second
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  if (kr::core::write_file_atomic(file_, text)) last_written_ = text;
}

}  // namespace kr::engine::linux_x11
