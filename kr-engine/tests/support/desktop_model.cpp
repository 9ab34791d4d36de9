/*
 * Keeps a tree of windows in memory and answers window calls from it, so that placement and
 * stacking can be checked without a real desktop. Each window sits in the handle map and in one
 * sibling list, either its parent's or the top-level one, and the calls that create, reparent or
 * destroy windows update both. Positions are stored relative to the parent and turned into screen
 * values by summing up the parent chain. Failure flags are tested before a call changes anything.
 */
#include "support/desktop_model.hpp"

#include <algorithm>

namespace kr::engine::test {

namespace {
const WinError access_denied{"拒绝访问。 (0x80070005)", 5};
}

WindowHandle DesktopModel::add(WindowHandle parent, std::string cls, WinRect screen, std::uint32_t ex_style) {
  // Handles step by 0x10 from 0x10010, so the first is 0x10020 and 0 stays free to mean "no
  // window".
  const WindowHandle h = next_handle_ += 0x10;
  const WinPoint o = parent ? origin(parent) : WinPoint{};
  Win w;
  w.parent = parent;
  w.cls = std::move(cls);
  // With the parent's origin at (100, 50), a screen left of 130 is stored as x = 30.
  w.x = screen.left - o.x;
  w.y = screen.top - o.y;
  w.w = screen.right - screen.left;
  w.h = screen.bottom - screen.top;
  w.ex_style = ex_style;
  wins_[h] = std::move(w);
  siblings(parent).push_back(h);
  return h;
}

const std::vector<WindowHandle>& DesktopModel::children(WindowHandle parent) const {
  return parent ? wins_.at(parent).children : top_;
}

// Only this window's offset changes; its descendants keep theirs and so move along with it on the
// screen.
void DesktopModel::move(WindowHandle h, std::int32_t screen_x, std::int32_t screen_y) {
  Win& w = wins_.at(h);
  const WinPoint o = w.parent ? origin(w.parent) : WinPoint{};
  w.x = screen_x - o.x;
  w.y = screen_y - o.y;
}

// Adds the offsets of the window and all its ancestors: a child at 30 in a top-level window at 100
// has screen x 130. Throws std::out_of_range on an unknown handle, so callers check is_window
// first where the handle may be stale.
WinPoint DesktopModel::origin(WindowHandle h) const {
  WinPoint p;
  for (WindowHandle c = h; c != 0; c = wins_.at(c).parent) {
    p.x += wins_.at(c).x;
    p.y += wins_.at(c).y;
  }
  return p;
}

std::expected<WindowHandle, WinError> DesktopModel::find_window(std::string_view window_class) {
  if (window_class == "Progman" && progman_lookup_fails) return std::unexpected(WinError{"找不到元素。", 1168});
  for (WindowHandle h : top_) {
    if (wins_.at(h).cls == window_class) return h;
  }
  // No match is a successful result holding 0; only the failing Progman lookup yields an error.
  return WindowHandle{0};
}

// Looks at direct children only, or at top-level windows when `parent` is 0. Passing the previous
// result as `after` walks through all matches; an `after` that is not in the list ends the search
// with 0.
WindowHandle DesktopModel::find_window_ex(WindowHandle parent, WindowHandle after, std::string_view window_class) {
  if (parent != 0 && !is_window(parent)) return 0;
  const auto& list = siblings(parent);
  auto it = list.begin();
  if (after != 0) {
    it = std::find(list.begin(), list.end(), after);
    if (it == list.end()) return 0;
    ++it;
  }
  for (; it != list.end(); ++it) {
    if (wins_.at(*it).cls == window_class) return *it;
  }
  return 0;
}

void DesktopModel::send_message_timeout(WindowHandle window, std::uint32_t message, std::uint64_t, std::int64_t,
                                        std::uint32_t) {
  if (!spawn_workerw_on_message || message != win32::spawn_workerw_message || !is_window(window)) return;
  if (wins_.at(window).cls != "Progman") return;
  // The icons' window is whichever top-level window has a SHELLDLL_DefView child, which need not
  // be Progman itself. If there is none, no WorkerW is made.
  for (auto it = top_.begin(); it != top_.end(); ++it) {
    if (find_window_ex(*it, 0, "SHELLDLL_DefView") == 0) continue;
    if (std::next(it) != top_.end() && wins_.at(*std::next(it)).cls == "WorkerW") return;  // already there
    const Win& host = wins_.at(*it);
    // add() grows top_ and may invalidate `it`, so the handle is copied first. `host` stays valid
    // because inserting into a std::map does not move its elements.
    const WindowHandle icons_host = *it;
    const WindowHandle worker = add(0, "WorkerW", {host.x, host.y, host.x + host.w, host.y + host.h});
    // add() put the worker last; it is taken off and put back right behind the icons' window, so
    // [Progman, A] becomes [Progman, WorkerW, A].
    top_.pop_back();
    top_.insert(std::find(top_.begin(), top_.end(), icons_host) + 1, worker);
    return;
  }
}

std::uint32_t DesktopModel::get_ex_style(WindowHandle window) {
  return is_window(window) ? wins_.at(window).ex_style : 0;
}
void DesktopModel::set_ex_style(WindowHandle window, std::uint32_t ex_style) {
  if (is_window(window)) wins_.at(window).ex_style = ex_style;
}
void DesktopModel::set_style(WindowHandle window, std::uint32_t style) {
  if (is_window(window)) wins_.at(window).style = style;
}

std::optional<WinRect> DesktopModel::get_window_rect(WindowHandle window) {
  if (!is_window(window)) return std::nullopt;
  const WinPoint o = origin(window);
  const Win& w = wins_.at(window);
  return WinRect{o.x, o.y, o.x + w.w, o.y + w.h};
}

WinPoint DesktopModel::screen_to_client(WindowHandle parent, WinPoint point) {
  if (parent == 0 || !is_window(parent)) return point;
  const WinPoint o = origin(parent);
  return {point.x - o.x, point.y - o.y};
}

// Unlike add(), takes x and y as already relative to the parent and puts the new window on top of
// its siblings.
std::expected<WindowHandle, WinError> DesktopModel::create_window(const CreateWindowArgs& a) {
  const bool layered = (a.ex_style & win32::ws_ex_layered) != 0;
  if (a.parent != 0 && !is_window(a.parent)) return std::unexpected(WinError{"无效的窗口句柄。", 1400});
  // A child is governed by fail_layered_child or fail_child depending on its layered bit, so a
  // test can refuse the layered attempt and let a plain one through. fail_popup covers every
  // parentless window.
  if ((a.parent != 0 && layered && fail_layered_child) || (a.parent == 0 && fail_popup) ||
      (a.parent != 0 && !layered && fail_child)) {
    return std::unexpected(access_denied);
  }
  const WindowHandle h = next_handle_ += 0x10;
  Win w;
  w.parent = a.parent;
  w.cls = "KorvendalSurfaceWindow";
  w.x = a.x;
  w.y = a.y;
  w.w = static_cast<std::int32_t>(a.w);
  w.h = static_cast<std::int32_t>(a.h);
  w.style = a.style;
  w.ex_style = a.ex_style;
  wins_[h] = std::move(w);
  auto& list = siblings(a.parent);
  list.insert(list.begin(), h);
  return h;
}

bool DesktopModel::set_layered_alpha(WindowHandle window, std::uint8_t a) {
  if (!is_window(window) || (wins_.at(window).ex_style & win32::ws_ex_layered) == 0) return false;
  alpha[window] = a;
  return true;
}

// Moves the child to the top of the new parent's list. Its x and y are kept and now count from the
// new parent, so its screen position shifts by the difference of the two origins. A parent of 0 is
// refused, as no window has that handle.
std::expected<void, WinError> DesktopModel::set_parent(WindowHandle child, WindowHandle parent) {
  if (fail_set_parent || !is_window(child) || !is_window(parent)) return std::unexpected(access_denied);
  auto& old = siblings(wins_.at(child).parent);
  old.erase(std::find(old.begin(), old.end(), child));
  wins_.at(child).parent = parent;
  auto& now = siblings(parent);
  now.insert(now.begin(), child);
  return {};
}

void DesktopModel::destroy_window(WindowHandle window) {
  if (!is_window(window)) return;
  // Iterates over a copy, because each recursive call erases the child from the original list.
  for (WindowHandle c : std::vector<WindowHandle>(wins_.at(window).children)) destroy_window(c);
  auto& list = siblings(wins_.at(window).parent);
  list.erase(std::find(list.begin(), list.end(), window));
  wins_.erase(window);
}

bool DesktopModel::set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                                  std::int32_t w, std::int32_t h, std::uint32_t flags) {
  if (!is_window(window)) return false;
  Win& win = wins_.at(window);
  if (!(flags & win32::swp_nomove)) {
    win.x = x;
    win.y = y;
  }
  if (!(flags & win32::swp_nosize)) {
    win.w = w;
    win.h = h;
  }
  if (flags & win32::swp_showwindow) win.visible = true;
  if (!(flags & win32::swp_nozorder)) {
    auto& list = siblings(win.parent);
    // Checked before the erase below, so a refused call leaves the stacking as it was.
    if (insert_after != win32::hwnd_bottom && std::find(list.begin(), list.end(), insert_after) == list.end()) {
      return false;  // not a sibling
    }
    list.erase(std::find(list.begin(), list.end(), window));
    if (insert_after == win32::hwnd_bottom) {
      list.push_back(window);
    } else {
      // The position is searched again because the erase shifted the elements. In top-first order,
      // one past insert_after is directly beneath it.
      list.insert(std::find(list.begin(), list.end(), insert_after) + 1, window);
    }
  }
  return true;
}

WindowHandle DesktopModel::next_window(WindowHandle window) {
  if (!is_window(window)) return 0;
  const auto& list = siblings(wins_.at(window).parent);
  auto it = std::find(list.begin(), list.end(), window);
  return (it == list.end() || std::next(it) == list.end()) ? 0 : *std::next(it);
}

void DesktopModel::show_window(WindowHandle window, bool show) {
  if (is_window(window)) wins_.at(window).visible = show;
}

// A window counts as visible only if it and all its ancestors are; hiding a parent hides its
// children without touching their own flags.
bool DesktopModel::is_window_visible(WindowHandle window) {
  for (WindowHandle c = window; c != 0; c = wins_.at(c).parent) {
    if (!is_window(c) || !wins_.at(c).visible) return false;
  }
  return window != 0;
}

// Records the path in wallpaper_set only; get_desk_wallpaper goes on returning `wallpaper`.
std::expected<void, WinError> DesktopModel::set_desk_wallpaper(const std::string& path) {
  if (fail_set_wallpaper) return std::unexpected(access_denied);
  wallpaper_set = path;
  return {};
}

}  // namespace kr::engine::test
