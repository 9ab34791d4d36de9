// Top-level windows of the X server, over XCB: each request answers its own
// errors, so a window that goes away while it is asked about is skipped and
// no process-wide error handler is touched (the UI's toolkit has its own).
// With a window manager, the clients it lists (_NET_CLIENT_LIST_STACKING) are
// the top-level windows; without one, the root window's children are.
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "kr/engine/policy/running_apps.hpp"
#include "platform/linux/policy_system_linux.hpp"

namespace kr::engine {

namespace {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Reply<xcb_intern_atom_reply_t> r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type,
                                         std::uint32_t max_words = 1u << 16) {
  if (name == XCB_ATOM_NONE) return nullptr;
  return Reply<xcb_get_property_reply_t>(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, max_words), nullptr));
}

std::string property_text(const Reply<xcb_get_property_reply_t>& r) {
  if (!r || r->format != 8) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(r.get())));
}

struct Atoms {
  xcb_atom_t client_list, pid, net_name, utf8;
};

WindowFacts describe(xcb_connection_t* c, xcb_window_t w, const Atoms& atoms) {
  WindowFacts out;
  Reply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  out.visible = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && attrs->_class == XCB_WINDOW_CLASS_INPUT_OUTPUT;
  if (!out.visible) return out;
  auto owner = property(c, w, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 1);
  out.has_owner = owner && owner->format == 32 && xcb_get_property_value_length(owner.get()) >= 4 &&
                  *static_cast<const xcb_window_t*>(xcb_get_property_value(owner.get())) != XCB_WINDOW_NONE;
  out.title = property_text(property(c, w, atoms.net_name, atoms.utf8));
  if (out.title.empty()) out.title = property_text(property(c, w, XCB_ATOM_WM_NAME, XCB_ATOM_ANY));
  auto pid = property(c, w, atoms.pid, XCB_ATOM_CARDINAL, 1);
  if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4) {
    out.process_id = *static_cast<const std::uint32_t*>(xcb_get_property_value(pid.get()));
  }
  return out;
}

// Topmost first; empty when there is no X server to ask.
std::vector<WindowFacts> top_level_windows() {
  int screen_number = 0;
  std::unique_ptr<xcb_connection_t, Disconnect> c(xcb_connect(nullptr, &screen_number));
  if (!c || xcb_connection_has_error(c.get()) != 0) return {};
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem == 0) return {};
  const xcb_window_t root = screens.data->root;
  const Atoms atoms{intern(c.get(), "_NET_CLIENT_LIST_STACKING"), intern(c.get(), "_NET_WM_PID"),
                    intern(c.get(), "_NET_WM_NAME"), intern(c.get(), "UTF8_STRING")};

  // Both lists go from the bottom of the stack to its top.
  std::vector<xcb_window_t> stack;
  if (auto clients = property(c.get(), root, atoms.client_list, XCB_ATOM_WINDOW);
      clients && clients->format == 32 && clients->value_len > 0) {
    const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(clients.get()));
    stack.assign(ids, ids + clients->value_len);
  } else if (Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), root), nullptr));
             tree) {
    const xcb_window_t* ids = xcb_query_tree_children(tree.get());
    stack.assign(ids, ids + xcb_query_tree_children_length(tree.get()));
  }
  std::vector<WindowFacts> windows;
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) windows.push_back(describe(c.get(), *it, atoms));
  return windows;
}

}  // namespace

std::vector<RunningApp> list_running_apps() {
  // Image paths come from the process table; this system has no display or
  // session of its own and asks nothing else.
  Display* no_display = nullptr;
  linux_policy::LinuxPolicySystem system(&no_display, nullptr);
  return list_running_apps(top_level_windows(), own_process_name(), system);
}

}  // namespace kr::engine
