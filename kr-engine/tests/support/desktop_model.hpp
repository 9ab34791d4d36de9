#pragma once
#include <map>
#include <string>
#include <vector>

#include "kr/engine/platform/windows/win32_windows.hpp"

namespace kr::engine::test {

// An in-memory model of the Windows desktop's windows: classes, parents,
// sibling stacking (top first), positions relative to the parent, styles and
// visibility, with knobs that make single calls fail.
class DesktopModel final : public Win32Windows {
 public:
  struct Win {
    WindowHandle parent = 0;
    std::string cls;
    std::int32_t x = 0, y = 0;  // relative to the parent (screen for top-level windows)
    std::int32_t w = 0, h = 0;
    std::uint32_t style = 0, ex_style = 0;
    bool visible = true;
    std::vector<WindowHandle> children;  // top of the z-order first
  };

  // Adds a window at the bottom of its siblings; `x`, `y` are screen values.
  WindowHandle add(WindowHandle parent, std::string cls, WinRect screen, std::uint32_t ex_style = 0);
  const Win& win(WindowHandle h) const { return wins_.at(h); }
  // The siblings of `parent` (0: the top-level windows), top first.
  const std::vector<WindowHandle>& children(WindowHandle parent) const;
  void move(WindowHandle h, std::int32_t screen_x, std::int32_t screen_y);

  // Knobs.
  bool progman_lookup_fails = false;  // FindWindowW("Progman") reports an error
  bool fail_layered_child = false;
  bool fail_popup = false;
  bool fail_child = false;
  bool fail_set_parent = false;
  bool fail_set_wallpaper = false;
  // 0x052C to Progman makes a top-level WorkerW behind the icons' window.
  bool spawn_workerw_on_message = false;
  std::optional<std::string> wallpaper = std::string();
  std::string wallpaper_set;
  int invalidations = 0;

  std::expected<WindowHandle, WinError> find_window(std::string_view window_class) override;
  WindowHandle find_window_ex(WindowHandle parent, WindowHandle after, std::string_view window_class) override;
  void send_message_timeout(WindowHandle window, std::uint32_t message, std::uint64_t, std::int64_t,
                            std::uint32_t) override;
  std::uint32_t get_ex_style(WindowHandle window) override;
  void set_ex_style(WindowHandle window, std::uint32_t ex_style) override;
  void set_style(WindowHandle window, std::uint32_t style) override;
  std::optional<WinRect> get_window_rect(WindowHandle window) override;
  std::vector<WindowHandle> enum_windows() override { return top_; }
  WinPoint screen_to_client(WindowHandle parent, WinPoint point) override;
  std::expected<WindowHandle, WinError> create_window(const CreateWindowArgs& args) override;
  bool set_layered_alpha(WindowHandle window, std::uint8_t alpha) override;
  std::expected<void, WinError> set_parent(WindowHandle child, WindowHandle parent) override;
  void destroy_window(WindowHandle window) override;
  bool set_window_pos(WindowHandle window, WindowHandle insert_after, std::int32_t x, std::int32_t y, std::int32_t w,
                      std::int32_t h, std::uint32_t flags) override;
  bool is_window(WindowHandle window) override { return wins_.contains(window); }
  WindowHandle next_window(WindowHandle window) override;
  void show_window(WindowHandle window, bool show) override;
  bool is_window_visible(WindowHandle window) override;
  std::optional<std::string> get_desk_wallpaper() override { return wallpaper; }
  std::expected<void, WinError> set_desk_wallpaper(const std::string& path) override;
  void invalidate_all_windows() override { ++invalidations; }

  std::map<WindowHandle, std::uint8_t> alpha;

 private:
  std::vector<WindowHandle>& siblings(WindowHandle parent) { return parent ? wins_.at(parent).children : top_; }
  WinPoint origin(WindowHandle h) const;
  std::map<WindowHandle, Win> wins_;
  std::vector<WindowHandle> top_;
  WindowHandle next_handle_ = 0x10010;
};

}  // namespace kr::engine::test
