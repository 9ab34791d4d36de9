#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/engine/platform/desktop_host.hpp"

namespace kr::engine {

// The Windows window manager as the desktop host logic uses it: one call per
// user32 function it needs, with Win32's own meaning. The Windows adapter
// forwards each to user32; tests use a model of the shell's windows.
struct WinRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const WinRect&) const = default;
};
struct WinPoint {
  std::int32_t x = 0, y = 0;
};
// A failed call: the system's message text and GetLastError's value.
struct WinError {
  std::string text;
  std::uint32_t code = 0;
};

namespace win32 {
inline constexpr WindowHandle hwnd_bottom = 1;
inline constexpr std::uint32_t ws_ex_noredirectionbitmap = 0x00200000;
inline constexpr std::uint32_t ws_ex_layered = 0x00080000;
inline constexpr std::uint32_t ws_child_visible_clipsiblings = 0x54000000;
inline constexpr std::uint32_t ws_popup = 0x80000000;
inline constexpr std::uint32_t ex_raised_child = 0x08080004;  // NOACTIVATE | LAYERED | NOPARENTNOTIFY
inline constexpr std::uint32_t ex_raised_popup = 0x08080080;  // NOACTIVATE | LAYERED | TOOLWINDOW
inline constexpr std::uint32_t ex_child = 0x08000004;         // NOACTIVATE | NOPARENTNOTIFY
inline constexpr std::uint32_t swp_nosize = 0x0001;
inline constexpr std::uint32_t swp_nomove = 0x0002;
inline constexpr std::uint32_t swp_nozorder = 0x0004;
inline constexpr std::uint32_t swp_noactivate = 0x0010;
inline constexpr std::uint32_t swp_showwindow = 0x0040;
inline constexpr std::uint32_t spawn_workerw_message = 0x052C;
}  // namespace win32

struct CreateWindowArgs {
  std::uint32_t ex_style = 0;
  std::uint32_t style = 0;
  std::int32_t x = 0, y = 0;
  std::uint32_t w = 0, h = 0;
  WindowHandle parent = 0;  // 0: a top-level window
};

class Win32Windows {
 public:
  virtual ~Win32Windows() = default;
  // FindWindowW(class, no title): 0 with no error is a null handle.
  virtual std::expected<WindowHandle, WinError> find_window(std::string_view window_class) = 0;
  // FindWindowExW(parent or 0 for top-level windows, child after or 0, class).
  virtual WindowHandle find_window_ex(WindowHandle parent, WindowHandle after, std::string_view window_class) = 0;
  virtual void send_message_timeout(WindowHandle window, std::uint32_t message, std::uint64_t wparam,
                                    std::int64_t lparam, std::uint32_t timeout_ms) = 0;
  virtual std::uint32_t get_ex_style(WindowHandle window) = 0;
  virtual void set_ex_style(WindowHandle window, std::uint32_t ex_style) = 0;
  virtual void set_style(WindowHandle window, std::uint32_t style) = 0;
  virtual std::optional<WinRect> get_window_rect(WindowHandle window) = 0;
  // EnumWindows: the top-level windows, top of the z-order first.
  virtual std::vector<WindowHandle> enum_windows() = 0;
  // MapWindowPoints from the screen to `parent`'s client area.
  virtual WinPoint screen_to_client(WindowHandle parent, WinPoint point) = 0;
  virtual std::expected<WindowHandle, WinError> create_window(const CreateWindowArgs& args) = 0;
  virtual bool set_layered_alpha(WindowHandle window, std::uint8_t alpha) = 0;
  virtual std::expected<void, WinError> set_parent(WindowHandle child, WindowHandle parent) = 0;
  virtual void destroy_window(WindowHandle window) = 0;
  // SetWindowPos; `insert_after` is ignored with swp_nozorder.
  virtual bool set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y,
                              std::int32_t w, std::int32_t h, std::uint32_t flags) = 0;
  virtual bool is_window(WindowHandle window) = 0;
  // GetWindow(GW_HWNDNEXT): the next window below among its siblings, or 0.
  virtual WindowHandle next_window(WindowHandle window) = 0;
  virtual void show_window(WindowHandle window, bool show) = 0;
  virtual bool is_window_visible(WindowHandle window) = 0;
  // SPI_GETDESKWALLPAPER / SPI_SETDESKWALLPAPER.
  virtual std::optional<std::string> get_desk_wallpaper() = 0;
  virtual std::expected<void, WinError> set_desk_wallpaper(const std::string& path) = 0;
  // InvalidateRect(all windows, whole area, erase).
  virtual void invalidate_all_windows() = 0;
};

// How the Windows shell hosts the surfaces.
enum class Win32HostKind : std::uint8_t {
  Win1124H2RaisedDesktop = 0,
  Win1124H2ChildWorkerW = 1,
  LegacySiblingWorkerW = 2,
  ProgmanFallback = 3,
};
std::string_view win32_host_kind_name(Win32HostKind kind);

// The window of the Windows shell that hosts the surfaces.
struct Win32Host {
  std::optional<WindowHandle> workerw;
  WindowHandle parent = 0;
  WindowHandle insert_after = 0;  // the icon view when raised, else the bottom
  bool raised = false;
  Win32HostKind kind = Win32HostKind::ProgmanFallback;

  bool operator==(const Win32Host&) const = default;
};

// What the located host of the Windows adapter holds; `host` must be one it located.
const Win32Host& win32_host(const DesktopHost& host);

// The desktop host of the Windows shell over its window manager: finds the
// window behind the icons (four modes), creates, places and stacks the
// surface windows, finds the icon list and puts the system wallpaper back.
std::unique_ptr<DesktopHosting> make_win32_desktop_hosting(Win32Windows& windows);

}  // namespace kr::engine
