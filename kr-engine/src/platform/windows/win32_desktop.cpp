/*
 * Finds the desktop window that wallpaper can be attached to, and creates, places, stacks and
 * fades the wallpaper windows there. Hosting starts with locate_desktop_host, whose result carries
 * the parent, the stacking anchor and the raised flag that create_surface_window,
 * correct_surface_position and fix_z_order read back through win32_host. The window calls go
 * through one Win32Windows reference, and no window state is kept between them. The small wrapper
 * types with their formatters only serve log and error texts.
 */
#include <fmt/format.h>

#include "kr/engine/platform/windows/win32_windows.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

namespace {

using namespace win32;

// Wrapping the plain handle gives fmt a type of its own to format, so that handles print in
// hexadecimal: 26 comes out as HWND(0x1a).
struct Hwnd {
  WindowHandle h;
};
struct LastError {
  std::uint32_t code;
};
struct Rect4 {
  WinRect r;
};

}  // namespace
}  // namespace kr::engine

// A specialisation must be declared before the first format call that uses it and cannot stand
// inside kr::engine, which is why that namespace closes above and opens again below.
template <>
struct fmt::formatter<kr::engine::Hwnd> : fmt::formatter<std::string_view> {
  auto format(kr::engine::Hwnd w, format_context& ctx) const { return fmt::format_to(ctx.out(), "HWND({:#x})", w.h); }
};
template <>
struct fmt::formatter<kr::engine::LastError> : fmt::formatter<std::string_view> {
  auto format(kr::engine::LastError e, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "WIN32_ERROR({})", e.code);
  }
};
template <>
struct fmt::formatter<kr::engine::Rect4> : fmt::formatter<std::string_view> {
  auto format(kr::engine::Rect4 r, format_context& ctx) const {
    return fmt::format_to(ctx.out(), "({},{},{},{})", r.r.left, r.r.top, r.r.right, r.r.bottom);
  }
};

namespace kr::engine {

namespace {

class Win32DesktopHost final : public DesktopHost {
 public:
  explicit Win32DesktopHost(Win32Host host) : host_(host) {}
  std::vector<WindowHandle> windows() const override {
    // For a child WorkerW or a legacy host, parent and workerw are the same window, so the list
    // holds that handle twice; for the Progman fallback workerw is empty and the list has one
    // item.
    std::vector<WindowHandle> out{host_.parent};
    if (host_.workerw) out.push_back(*host_.workerw);
    return out;
  }
  std::string_view kind_name() const override { return win32_host_kind_name(host_.kind); }
  const Win32Host& host() const { return host_; }

 private:
  Win32Host host_;
};

kr::core::Result<std::unique_ptr<DesktopHost>> located(Win32Host host) {
  return std::unique_ptr<DesktopHost>(std::make_unique<Win32DesktopHost>(host));
}

class Win32DesktopHosting final : public DesktopHosting {
 public:
  explicit Win32DesktopHosting(Win32Windows& w) : w_(w) {}

  // Tries the raised layout, then a child WorkerW, then the legacy sibling, and takes the first
  // that fits. Only a missing Progman is an error, because the last step accepts Progman itself as
  // the parent.
  kr::core::Result<std::unique_ptr<DesktopHost>> locate_desktop_host() override {
    auto found = w_.find_window("Progman");
    if (!found) return kr::core::fail(fmt::format("找不到 Progman 桌面窗口: {}", found.error().text));
    const WindowHandle progman = *found;
    if (progman == 0) return kr::core::fail("Progman 窗口句柄无效");
    // This asks Progman to set up its WorkerW, so it has to come before the searches below, which
    // could otherwise miss a window that does not exist yet. The result is not looked at; the
    // searches decide.
    w_.send_message_timeout(progman, spawn_workerw_message, 0xD, 1, 1000);
    const std::uint32_t ex_style = w_.get_ex_style(progman);
    const WindowHandle defview = w_.find_window_ex(progman, 0, "SHELLDLL_DefView");
    const WindowHandle child_workerw = w_.find_window_ex(progman, 0, "WorkerW");
    // The raised layout needs all three signs: icon view and WorkerW directly under Progman, and
    // Progman without a redirection bitmap. If one is lacking, a child WorkerW can still serve in
    // the next step.
    if (defview != 0 && child_workerw != 0 && (ex_style & ws_ex_noredirectionbitmap) != 0) {
      log_info(log_target::desktop,
               "使用 Win11 24H2+ RaisedDesktop (Progman + WS_EX_LAYERED) 挂载: progman={}, defview={}, workerw={}, "
               "rect={}",
               Hwnd{progman}, Hwnd{defview}, Hwnd{child_workerw}, rect_of(progman));
      // Surfaces become children of Progman, stacked right below the icon view; the raised flag
      // turns on layered creation and the Z order repair.
      return located({child_workerw, progman, defview, true, Win32HostKind::Win1124H2RaisedDesktop});
    }
    if (child_workerw != 0) {
      log_info(log_target::desktop, "使用 Win11 24H2+ Progman 子 WorkerW 作为桌面宿主: {}, rect={}",
               Hwnd{child_workerw}, rect_of(child_workerw));
      return located({child_workerw, child_workerw, hwnd_bottom, false, Win32HostKind::Win1124H2ChildWorkerW});
    }
    // In the older layout the icons sit in some top-level window. The search starts behind that
    // window, so the WorkerW found is a later sibling and not the icons' own host.
    if (const WindowHandle icons_host = first_top_level_with_defview()) {
      if (const WindowHandle workerw = w_.find_window_ex(0, icons_host, "WorkerW")) {
        log_info(log_target::desktop, "使用传统 WorkerW 作为桌面宿主: {}, rect={}", Hwnd{workerw}, rect_of(workerw));
        return located({workerw, workerw, hwnd_bottom, false, Win32HostKind::LegacySiblingWorkerW});
      }
    }
    log_warn(log_target::desktop, "未找到 WorkerW，回退使用 Progman 作为桌面宿主: {}, rect={}", Hwnd{progman},
             rect_of(progman));
    return located({std::nullopt, progman, hwnd_bottom, false, Win32HostKind::ProgmanFallback});
  }

  // Makes the window for one monitor and returns it shown and placed. A raised host gets a layered
  // child, with a popup turned into a child as the second try; other hosts get a plain child, and
  // a failure there is final.
  kr::core::Result<WindowHandle> create_surface_window(const DesktopHost& located_host, const MonitorInfo& m) override {
    const Win32Host& host = win32_host(located_host);
    // Child windows are placed in the parent's client coordinates. With the parent's client origin
    // at screen (-1920,0), a monitor at (0,0) gets local (1920,0).
    const WinPoint local = w_.screen_to_client(host.parent, {m.x, m.y});
    WindowHandle window = 0;
    if (host.raised) {
      auto child =
          w_.create_window({ex_raised_child, ws_child_visible_clipsiblings, local.x, local.y, m.w, m.h, host.parent});
      if (child) {
        window = *child;
        log_info(log_target::desktop, "直接创建 WS_EX_LAYERED 子窗口成功: {}", Hwnd{window});
        // A layered window stays invisible until its alpha is set, even when it is created with
        // the visible style.
        w_.set_layered_alpha(window, 255);
      } else {
        log_warn(log_target::desktop,
                 "直接创建 WS_EX_LAYERED 子窗口失败 ({}): {}, GetLastError={}，尝试先创建顶层窗口再 SetParent", m.id,
                 child.error().text, LastError{child.error().code});
        // There is no parent yet, so the popup takes screen coordinates; the placing step at the
        // end of the method replaces them with local ones.
        auto popup = w_.create_window({ex_raised_popup, ws_popup, m.x, m.y, m.w, m.h, 0});
        if (!popup) {
          return kr::core::fail(fmt::format("回退创建顶层分层窗口失败 ({}): {}, GetLastError={}", m.id,
                                            popup.error().text, LastError{popup.error().code}));
        }
        w_.set_layered_alpha(*popup, 255);
        // SetParent does not swap the popup and child styles itself, so the child style has to be
        // in place before the window gets its parent.
        w_.set_style(*popup, ws_child_visible_clipsiblings);
        if (auto parented = w_.set_parent(*popup, host.parent); !parented) {
          // The caller gets no handle on failure, so the popup must be destroyed here or it would
          // stay behind as a top-level window.
          w_.destroy_window(*popup);
          return kr::core::fail(fmt::format("SetParent 到 Progman 失败 ({}): {}, GetLastError={}", m.id,
                                            parented.error().text, LastError{parented.error().code}));
        }
        window = *popup;
        log_info(log_target::desktop, "回退创建顶层分层窗口并 SetParent 成功: {}", Hwnd{window});
      }
    } else {
      auto child = w_.create_window({ex_child, ws_child_visible_clipsiblings, local.x, local.y, m.w, m.h, host.parent});
      if (!child) {
        return kr::core::fail(fmt::format("创建壁纸子窗口失败 ({}): {}, GetLastError={}", m.id, child.error().text,
                                          LastError{child.error().code}));
      }
      window = *child;
    }
    w_.set_window_pos(window, host.insert_after, local.x, local.y, static_cast<std::int32_t>(m.w),
                      static_cast<std::int32_t>(m.h), swp_noactivate | swp_showwindow);
    // Compares where the window really ended up on screen with the monitor, and moves it once more
    // if they differ.
    correct_surface_position(located_host, window, m);
    log_info(log_target::desktop, "已挂载壁纸窗口 {} ({}) 到显示器 {}: screen=({},{}) local=({},{}) size={}x{}",
             Hwnd{window}, win32_host_kind_name(host.kind), m.id, m.x, m.y, local.x, local.y, m.w, m.h);
    return window;
  }

  void destroy_surface_window(WindowHandle window) override {
    if (window != 0) w_.destroy_window(window);
  }

  bool is_window(WindowHandle window) override { return window != 0 && w_.is_window(window); }

  // True means that a move was requested, not that the window is known to fit now. A zero handle,
  // an unreadable rectangle and an exact match all return false.
  bool correct_surface_position(const DesktopHost& located_host, WindowHandle window, const MonitorInfo& m) override {
    if (window == 0) return false;
    const Win32Host& host = win32_host(located_host);
    const auto rect = w_.get_window_rect(window);
    if (!rect) return false;
    // The edges are subtracted in 64 bits, so that extreme coordinates cannot overflow.
    const std::int64_t width = std::int64_t{rect->right} - rect->left;
    const std::int64_t height = std::int64_t{rect->bottom} - rect->top;
    if (rect->left == m.x && rect->top == m.y && width == m.w && height == m.h) return false;
    const std::int32_t dx = m.x - rect->left;
    const std::int32_t dy = m.y - rect->top;
    // The error is measured on screen but the move is made in parent coordinates, so the offset is
    // added to the current local position. A window at screen x 100 and local x 2020 that belongs
    // at screen x 0 gets dx -100 and goes to local 1920.
    const WinPoint current = w_.screen_to_client(host.parent, {rect->left, rect->top});
    log_warn(log_target::desktop,
             "壁纸窗口位置/尺寸与显示器 {} 不一致: actual=({},{} {}x{}) expected=({},{} {}x{})，重新校准", m.id,
             rect->left, rect->top, width, height, m.x, m.y, m.w, m.h);
    // swp_nozorder keeps the stacking as it is, so the zero given as insert-after has no effect.
    w_.set_window_pos(window, 0, current.x + dx, current.y + dy, static_cast<std::int32_t>(m.w),
                      static_cast<std::int32_t>(m.h), swp_noactivate | swp_nozorder);
    return true;
  }

  // Restores the order icon view, surfaces as listed, WorkerW, from top to bottom. Hosts that are
  // not raised are left alone, and zero handles are dropped first.
  void fix_z_order(const DesktopHost& located_host, const std::vector<WindowHandle>& windows) override {
    const Win32Host& host = win32_host(located_host);
    if (!host.raised) return;
    std::vector<WindowHandle> list;
    for (WindowHandle h : windows) {
      if (h != 0) list.push_back(h);
    }
    if (list.empty() || z_order_is_correct(host.insert_after, list, host.workerw)) return;
    WindowHandle previous = host.insert_after;
    // Each window goes directly below the previous one: surfaces A and B give icon view, A, B, and
    // the WorkerW then goes below B.
    for (WindowHandle h : list) {
      w_.set_window_pos(h, previous, 0, 0, 0, 0, swp_noactivate | swp_nomove | swp_nosize);
      previous = h;
    }
    if (host.workerw) {
      w_.set_window_pos(*host.workerw, previous, 0, 0, 0, 0, swp_noactivate | swp_nomove | swp_nosize);
    }
    log_info(log_target::desktop, "RaisedDesktop Z 序已校准: surfaces={}, ordered={}", list.size(),
             z_order_is_correct(host.insert_after, list, host.workerw));
  }

  void set_surface_alpha(WindowHandle window, bool layered, std::uint8_t alpha) override {
    if (window == 0) return;
    const std::uint32_t ex = w_.get_ex_style(window);
    if (layered) {
      // The alpha call needs the layered style on the window, so the style is added first when it
      // is missing.
      if ((ex & ws_ex_layered) == 0) w_.set_ex_style(window, ex | ws_ex_layered);
      w_.set_layered_alpha(window, alpha);
    } else if ((ex & ws_ex_layered) != 0) {
      w_.set_ex_style(window, ex & ~ws_ex_layered);
    }
  }

  // The icon view hangs either under Progman or under another top-level window, so both places are
  // searched before giving up.
  std::optional<WindowHandle> find_desktop_icon_list() override {
    if (auto progman = w_.find_window("Progman"); progman && *progman != 0) {
      if (const WindowHandle defview = w_.find_window_ex(*progman, 0, "SHELLDLL_DefView")) {
        if (const WindowHandle list = w_.find_window_ex(defview, 0, "SysListView32")) return list;
      }
    }
    if (const WindowHandle host = first_top_level_with_defview()) {
      const WindowHandle defview = w_.find_window_ex(host, 0, "SHELLDLL_DefView");
      if (const WindowHandle list = w_.find_window_ex(defview, 0, "SysListView32")) return list;
    }
    return std::nullopt;
  }

  void show_icon_list(WindowHandle list, bool show) override { w_.show_window(list, show); }
  bool icon_list_visible(WindowHandle list) override { return w_.is_window_visible(list); }

  std::optional<std::string> read_system_wallpaper_path() override { return w_.get_desk_wallpaper(); }

  void restore_system_wallpaper(const std::optional<std::string>& saved) override {
    // The path the system reports now wins over the saved one, which serves only when the system
    // gives none or an empty one.
    std::string path = w_.get_desk_wallpaper().value_or(std::string());
    if (path.empty()) path = saved.value_or(std::string());
    if (auto set = w_.set_desk_wallpaper(path); !set) {
      log_warn(log_target::desktop, "恢复系统原壁纸失败: {}", set.error().text);
    } else {
      log_info(log_target::desktop, "已恢复系统桌面壁纸");
    }
    // The repaint is requested whether or not setting the path succeeded.
    w_.invalidate_all_windows();
  }

  // Whether `windows` follow `after` directly, one after the other, and are
  // followed by `workerw` when there is one.
  bool z_order_is_correct(WindowHandle after, const std::vector<WindowHandle>& windows,
                          const std::optional<WindowHandle>& workerw) {
    // A foreign window in between breaks the order: if the window after the anchor is not the
    // first surface, the answer is false at once.
    WindowHandle current = after;
    for (WindowHandle h : windows) {
      const WindowHandle next = w_.next_window(current);
      if (next == 0 || next != h) return false;
      current = next;
    }
    return !workerw || w_.next_window(current) == *workerw;
  }

 private:
  WindowHandle first_top_level_with_defview() {
    for (WindowHandle top : w_.enum_windows()) {
      if (w_.find_window_ex(top, 0, "SHELLDLL_DefView") != 0) return top;
    }
    return 0;
  }
  // An unreadable rectangle becomes a default WinRect, since the value only feeds log lines.
  Rect4 rect_of(WindowHandle window) { return {w_.get_window_rect(window).value_or(WinRect{})}; }

  Win32Windows& w_;
};

}  // namespace

std::string_view win32_host_kind_name(Win32HostKind kind) {
  switch (kind) {
    case Win32HostKind::Win1124H2RaisedDesktop:
      return "Win1124H2RaisedDesktop";
    case Win32HostKind::Win1124H2ChildWorkerW:
      return "Win1124H2ChildWorkerW";
    case Win32HostKind::LegacySiblingWorkerW:
      return "LegacySiblingWorkerW";
    case Win32HostKind::ProgmanFallback:
      return "ProgmanFallback";
  }
  return "ProgmanFallback";
}

// The cast is unchecked, so `host` must be one that locate_desktop_host of this hosting produced.
const Win32Host& win32_host(const DesktopHost& host) { return static_cast<const Win32DesktopHost&>(host).host(); }

// The hosting keeps a reference, so `windows` must outlive it.
std::unique_ptr<DesktopHosting> make_win32_desktop_hosting(Win32Windows& windows) {
  return std::make_unique<Win32DesktopHosting>(windows);
}

}  // namespace kr::engine
