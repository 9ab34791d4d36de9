/*
 * Turns window ids into WindowFacts by querying the X server through the connection behind `dpy_`.
 * Both public queries take their ids from a root window property and pass each one to `facts`,
 * which gathers everything about one window or yields nothing. Windows can vanish between two
 * requests, so `facts` brackets its work with an error mark and drops a window whose requests
 * failed. The atoms used for the property reads are cached per connection.
 */
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <memory>
#include <string>

#include "kr/core/model/text.hpp"
#include "platform/linux/x11/window_probes.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_properties.hpp"

namespace kr::engine::linux_x11 {

namespace {

std::string text_property(Display* d, Window w, Atom name, Atom type) {
  const auto bytes = property_items<char>(d, w, name, type);
  return kr::core::to_valid_utf8(std::string_view(bytes.data(), bytes.size()));
}

}  // namespace

const X11WindowProbes::Atoms& X11WindowProbes::atoms(Display* d) {
  // Atom numbers belong to a server, so a different connection pointer makes them be interned
  // again; otherwise the cached set saves these round trips on each window.
  if (atoms_for_ == d) return atoms_;
  const auto a = [d](const char* name) { return XInternAtom(d, name, False); };
  atoms_ = {a("_NET_ACTIVE_WINDOW"),
            a("_NET_CLIENT_LIST"),
            a("_NET_WM_STATE"),
            a("_NET_WM_STATE_HIDDEN"),
            a("_NET_WM_STATE_MAXIMIZED_VERT"),
            a("_NET_WM_STATE_MAXIMIZED_HORZ"),
            a("_NET_WM_DESKTOP"),
            a("_NET_CURRENT_DESKTOP"),
            a("_NET_FRAME_EXTENTS"),
            a("_NET_WM_PID"),
            a("_NET_WM_NAME"),
            a("UTF8_STRING"),
            a("WM_STATE")};
  atoms_for_ = d;
  return atoms_;
}

std::optional<WindowFacts> X11WindowProbes::facts(Display* d, Window w) {
  const Atoms& at = atoms(d);
  // Taken before the first request, so that both error checks below cover the requests made for
  // this window.
  const unsigned long mark = x_request_mark(d);
  XWindowAttributes attrs{};
  if (!XGetWindowAttributes(d, w, &attrs) || x_error_since(d, mark, false) != 0) return std::nullopt;
  WindowFacts f;
  f.visible = attrs.map_state == IsViewable;
  bool max_vert = false, max_horz = false;
  for (const Atom s : property_items<Atom>(d, w, at.state, XA_ATOM)) {
    f.minimized = f.minimized || s == at.hidden;
    max_vert = max_vert || s == at.max_vert;
    max_horz = max_horz || s == at.max_horz;
  }
  // Maximised in one direction only, such as a window tiled to half the screen, does not count.
  f.maximized = max_vert && max_horz;
  // ICCCM's iconic state, for window managers without the EWMH one.
  if (const auto wm_state = property_items<long>(d, w, at.wm_state, at.wm_state); !wm_state.empty()) {
    f.minimized = f.minimized || wm_state[0] == IconicState;
  }
  const auto desktop = cardinal(d, w, at.desktop);
  const auto current = cardinal(d, DefaultRootWindow(d), at.current_desktop);
  // On another desktop than the shown one: desktop 2 while 0 is current gives true. 0xFFFFFFFF is
  // the EWMH value for a window on all desktops, and with either property absent the window counts
  // as not cloaked.
  f.cloaked = desktop && current && *desktop != 0xFFFFFFFFul && *desktop != *current;
  XClassHint hint{};
  if (XGetClassHint(d, w, &hint)) {
    if (hint.res_class) f.class_name = kr::core::to_valid_utf8(hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  f.title = text_property(d, w, at.name, at.utf8);
  // Older clients set only WM_NAME, whose encoding varies, hence any type is accepted.
  if (f.title.empty()) f.title = text_property(d, w, XA_WM_NAME, AnyPropertyType);
  Window owner = None;
  f.has_owner = XGetTransientForHint(d, w, &owner) && owner != None;
  if (const auto pid = cardinal(d, w, at.pid)) f.process_id = static_cast<std::uint32_t>(*pid);
  int x = 0, y = 0;
  Window child = None;
  if (XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) {
    // The frame the window manager draws around it belongs to the window.
    long left = 0, right = 0, top = 0, bottom = 0;
    if (const auto ext = property_items<long>(d, w, at.frame_extents, XA_CARDINAL); ext.size() == 4) {
      left = ext[0], right = ext[1], top = ext[2], bottom = ext[3];
    }
    // Position and size, not two corners: a client area of 800x600 at 100,130 with extents
    // 2,2,30,2 gives 98,100 and 804x632.
    f.rect = ScreenRect{static_cast<std::int32_t>(x - left), static_cast<std::int32_t>(y - top),
                        static_cast<std::int32_t>(attrs.width + left + right),
                        static_cast<std::int32_t>(attrs.height + top + bottom)};
  }
  // Syncs first, so late errors are counted too and half-read facts are never returned.
  if (x_error_since(d, mark, true) != 0) return std::nullopt;  // went away meanwhile
  return f;
}

std::optional<WindowFacts> X11WindowProbes::foreground_window() {
  Display* d = dpy_ ? *dpy_ : nullptr;
  if (!d) return std::nullopt;
  const auto active = property_items<Window>(d, DefaultRootWindow(d), atoms(d).active, XA_WINDOW);
  if (active.empty() || active[0] == None) return std::nullopt;
  return facts(d, active[0]);
}

std::vector<WindowFacts> X11WindowProbes::top_level_windows() {
  Display* d = dpy_ ? *dpy_ : nullptr;
  if (!d) return {};
  const Window root = DefaultRootWindow(d);
  std::vector<Window> windows = property_items<Window>(d, root, atoms(d).client_list, XA_WINDOW);
  if (windows.empty()) {
    Window root_back = None, parent = None;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, root, &root_back, &parent, &children, &n)) {
      for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes attrs{};
        if (XGetWindowAttributes(d, children[i], &attrs) && !attrs.override_redirect) windows.push_back(children[i]);
      }
      XFree(children);
    }
  }
  std::vector<WindowFacts> out;
  for (const Window w : windows) {
    // A window that closed since the listing is left out, so the result may be shorter than the
    // list.
    if (auto f = facts(d, w)) out.push_back(std::move(*f));
  }
  return out;
}

}  // namespace kr::engine::linux_x11
