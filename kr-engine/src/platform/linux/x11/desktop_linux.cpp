/*
 * Puts the wallpaper windows directly on the X root window and keeps their geometry, stacking and
 * opacity, while the icon list state and the system wallpaper path are small text files under
 * shell_dir_. Xlib delivers request errors asynchronously, so a process-wide handler records the
 * latest one, and callers bracket their requests with x_request_mark() and x_error_since() to
 * learn whether one failed. install_x_error_handler() has to run before those checks can work.
 */
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <fstream>
#include <iterator>

#include "kr/engine/runtime/log.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_display.hpp"

namespace kr::engine::linux_x11 {

namespace fs = std::filesystem;

namespace {

// Holds the latest X error, with 0 for none. An Xlib error handler receives no user data, so the
// result has to pass through globals.
int g_last_x_error = 0;
unsigned long g_last_x_error_serial = 0;
// Serial numbers count per connection: an error counts only for its own.
Display* g_last_x_error_display = nullptr;

// Takes the place of Xlib's default handler, which ends the process on a protocol error such as
// BadWindow. Xlib ignores the return value.
int record_x_error(Display* d, XErrorEvent* e) {
  g_last_x_error = e->error_code;
  g_last_x_error_serial = e->serial;
  g_last_x_error_display = d;
  return 0;
}

// Only this adapter's hosts come back to it.
const X11DesktopHost& x11_host(const DesktopHost& host) { return static_cast<const X11DesktopHost&>(host); }

// The stand-in icon list has one fixed handle; it always exists.
constexpr WindowHandle icon_list_handle = 1;

// A file that cannot be opened gives nullopt and an empty one an empty string, so callers can
// choose their own default for a missing file.
std::optional<std::string> read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes beside the target and then renames over it, so a reader finds either the old text or the
// new one. A failed open or flush returns before the rename and leaves the old file in place;
// errors are not reported.
void write_text(const fs::path& p, std::string_view text) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  const fs::path tmp = p.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return;
  }
  fs::rename(tmp, p, ec);
}

}  // namespace

void install_x_error_handler() { XSetErrorHandler(record_x_error); }

// Clears the record if it belongs to this connection. A later connection may get the same address
// while its serials start afresh, and a stale error could then pass for one of its own.
void forget_x_errors(Display* d) {
  if (g_last_x_error_display != d) return;
  g_last_x_error = 0;
  g_last_x_error_display = nullptr;
}

// The serial that the next request will carry, to be taken before the requests whose errors
// matter.
unsigned long x_request_mark(Display* dpy) { return NextRequest(dpy); }

// Gives the recorded error code if it came from this connection at or after the mark, else 0. With
// mark 120, an error of serial 119 is ignored and one of serial 121 counts. With sync the server
// first works through the queued requests and returns their errors; it can be left out when the
// last call already waited for a reply.
int x_error_since(Display* dpy, unsigned long mark, bool sync) {
  if (sync) XSync(dpy, False);
  return g_last_x_error != 0 && g_last_x_error_display == dpy && g_last_x_error_serial >= mark ? g_last_x_error : 0;
}

kr::core::Result<std::unique_ptr<DesktopHost>> X11DesktopHosting::locate_desktop_host() {
  if (!dpy()) return kr::core::fail("X11 显示连接不可用");
  const Window root = DefaultRootWindow(dpy());
  const int screen = DefaultScreen(dpy());
  log_info(log_target::desktop, "使用 X11 桌面类型窗口作为桌面宿主: root={:#x}, rect=(0,0,{},{})", root,
           DisplayWidth(dpy(), screen), DisplayHeight(dpy(), screen));
  return std::unique_ptr<DesktopHost>(std::make_unique<X11DesktopHost>(root));
}

kr::core::Result<WindowHandle> X11DesktopHosting::create_surface_window(const DesktopHost& host,
                                                                        const MonitorInfo& monitor) {
  Display* d = dpy();
  if (!d) return kr::core::fail("X11 显示连接不可用");
  const int screen = DefaultScreen(d);
  const unsigned long mark = x_request_mark(d);
  XSetWindowAttributes attrs{};
  attrs.background_pixel = BlackPixel(d, screen);
  attrs.event_mask = ExposureMask | StructureNotifyMask;
  // Xlib hands out the window id before the server has seen the request, so the synchronising
  // check below is what reveals a refused creation.
  const Window w = XCreateWindow(d, x11_host(host).root, monitor.x, monitor.y, monitor.w, monitor.h, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixel | CWEventMask, &attrs);
  if (const int err = x_error_since(d, mark, true); err != 0 || w == 0) {
    return kr::core::fail(fmt::format("创建壁纸子窗口失败 ({}): X11 error {}", monitor.id, err));
  }
  // The properties from here on are set before XMapWindow, because a window manager reads them
  // when it first handles the window.
  XStoreName(d, w, "Korvendal Surface");
  XClassHint hint{const_cast<char*>("korvendal-surface"), const_cast<char*>("KorvendalSurfaceWindow")};
  XSetClassHint(d, w, &hint);
  const Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom desktop = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
  // Xlib takes format 32 data as an array of long even where long has 64 bits. Atom and the long
  // array below fit that; a 32-bit integer type would be read wrongly.
  XChangeProperty(d, w, type, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
  const Atom state = XInternAtom(d, "_NET_WM_STATE", False);
  const Atom states[] = {
      XInternAtom(d, "_NET_WM_STATE_BELOW", False), XInternAtom(d, "_NET_WM_STATE_SKIP_TASKBAR", False),
      XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False), XInternAtom(d, "_NET_WM_STATE_STICKY", False)};
  XChangeProperty(d, w, state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(states), 4);
  // No decorations: the Motif hints most window managers honour.
  const long motif[5] = {2, 0, 0, 0, 0};
  const Atom motif_atom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motif_atom, motif_atom, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
  XSizeHints size{};
  // Position and size are flagged as given by both the program and the user, since some window
  // managers place a window themselves when just the program asks.
  size.flags = PPosition | PSize | USPosition | USSize;
  size.x = monitor.x;
  size.y = monitor.y;
  size.width = static_cast<int>(monitor.w);
  size.height = static_cast<int>(monitor.h);
  XSetWMNormalHints(d, w, &size);
  XMapWindow(d, w);
  // A new window starts above its siblings, so it is lowered at once.
  XLowerWindow(d, w);
  XFlush(d);
  log_info(log_target::desktop, "已挂载壁纸窗口 {:#x} ({}) 到显示器 {}: screen=({},{}) local=({},{}) size={}x{}", w,
           host.kind_name(), monitor.id, monitor.x, monitor.y, monitor.x, monitor.y, monitor.w, monitor.h);
  return static_cast<WindowHandle>(w);
}

void X11DesktopHosting::destroy_surface_window(WindowHandle window) {
  if (!dpy() || window == 0) return;
  // The request is flushed but not waited for: an error for a window already gone reaches the
  // handler later and is not reported here.
  XDestroyWindow(dpy(), static_cast<Window>(window));
  XFlush(dpy());
}

bool X11DesktopHosting::is_window(WindowHandle window) {
  if (!dpy() || window == 0) return false;
  const unsigned long mark = x_request_mark(dpy());
  XWindowAttributes attrs{};
  // This call waits for the server's reply, so an error is recorded by the time it returns and the
  // check needs no sync.
  const Status ok = XGetWindowAttributes(dpy(), static_cast<Window>(window), &attrs);
  return ok != 0 && x_error_since(dpy(), mark, false) == 0;
}

// Returns true when a move was requested. False covers a window already in place as well as one
// that could not be queried.
bool X11DesktopHosting::correct_surface_position(const DesktopHost& host, WindowHandle window,
                                                 const MonitorInfo& monitor) {
  Display* d = dpy();
  if (!d || window == 0) return false;
  const unsigned long mark = x_request_mark(d);
  Window root = 0, child = 0;
  int x = 0, y = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, static_cast<Window>(window), &root, &x, &y, &w, &h, &border, &depth)) return false;
  int sx = 0, sy = 0;
  // XGetGeometry gives a position relative to the parent, which is a frame window if a window
  // manager has reparented this one. Translating the origin to the root gives screen coordinates
  // to compare with the monitor.
  XTranslateCoordinates(d, static_cast<Window>(window), root, 0, 0, &sx, &sy, &child);
  if (x_error_since(d, mark, false) != 0) return false;
  if (sx == monitor.x && sy == monitor.y && w == monitor.w && h == monitor.h) return false;
  log_warn(log_target::desktop,
           "壁纸窗口位置/尺寸与显示器 {} 不一致: actual=({},{} {}x{}) expected=({},{} {}x{})，重新校准", monitor.id, sx,
           sy, w, h, monitor.x, monitor.y, monitor.w, monitor.h);
  (void)host;
  // The move is relative to the parent, so the error on screen is added to the parent-relative
  // position. With x = 5, sx = 105 and monitor.x = 100, the new x is 5 + (100 - 105) = 0.
  XMoveResizeWindow(d, static_cast<Window>(window), x + (monitor.x - sx), y + (monitor.y - sy), monitor.w, monitor.h);
  XFlush(d);
  return true;
}

// Makes the first entry of windows the lowest child of the root, with the others directly above it
// in order. The stack is compared first, so one that is already right causes no restacking.
void X11DesktopHosting::fix_z_order(const DesktopHost& host, const std::vector<WindowHandle>& windows) {
  Display* d = dpy();
  if (!d || windows.empty()) return;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, x11_host(host).root, &root, &parent, &children, &count)) return;
  // Children come bottom first: the surfaces must be the lowest ones, in order.
  bool ordered = count >= windows.size();
  for (std::size_t i = 0; ordered && i < windows.size(); ++i) {
    ordered = children[i] == static_cast<Window>(windows[i]);
  }
  // Xlib allocated the child list, so it is freed before either way out.
  if (children) XFree(children);
  if (ordered) return;
  // Each call puts its window beneath its siblings, so going backwards leaves the first entry
  // lowest: for {A, B}, B is lowered and then A goes under it.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) XLowerWindow(d, static_cast<Window>(*it));
  XFlush(d);
}

void X11DesktopHosting::set_surface_alpha(WindowHandle window, bool layered, std::uint8_t alpha) {
  Display* d = dpy();
  if (!d || window == 0) return;
  const Atom opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
  if (layered) {
    // Repeating the byte four times stretches 0..255 over the full 32-bit range: 128 gives
    // 0x80808080 and 255 gives 0xffffffff.
    const unsigned long value = static_cast<unsigned long>(alpha) * 0x01010101ul;
    XChangeProperty(d, static_cast<Window>(window), opacity, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&value), 1);
  } else {
    // A window without the property is treated as opaque, so removing it ends the layering.
    XDeleteProperty(d, static_cast<Window>(window), opacity);
  }
  XFlush(d);
}

std::optional<WindowHandle> X11DesktopHosting::find_desktop_icon_list() { return icon_list_handle; }

void X11DesktopHosting::show_icon_list(WindowHandle list, bool show) {
  if (list == icon_list_handle) write_text(shell_dir_ / "desktop-icons", show ? "visible\n" : "hidden\n");
}

bool X11DesktopHosting::icon_list_visible(WindowHandle list) {
  // A missing file, or text other than exactly "hidden\n", counts as visible. An unknown handle
  // gives false.
  return list == icon_list_handle && read_text(shell_dir_ / "desktop-icons").value_or("visible\n") != "hidden\n";
}

std::optional<std::string> X11DesktopHosting::read_system_wallpaper_path() {
  return read_text(shell_dir_ / "system-wallpaper").value_or(std::string());
}

void X11DesktopHosting::restore_system_wallpaper(const std::optional<std::string>& saved) {
  // The path now in the file wins; the saved one is used when the file is missing or empty. The
  // result is written back either way, even if it is empty.
  std::string path = read_system_wallpaper_path().value_or(std::string());
  if (path.empty()) path = saved.value_or(std::string());
  write_text(shell_dir_ / "system-wallpaper", path);
  if (dpy()) {
    // Clearing the root makes the server repaint it with its background.
    XClearWindow(dpy(), DefaultRootWindow(dpy()));
    XFlush(dpy());
  }
  log_info(log_target::desktop, "已恢复系统桌面壁纸");
}

}  // namespace kr::engine::linux_x11
