#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kr/engine/desktop/desktop.hpp"
#include "kr/engine/runtime/engine_loop.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/xvfb.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_display.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

struct X11DesktopFixture : ::testing::Test {
  X11DesktopFixture() {
    test::LogCapture::instance().clear();
    linux_x11::install_x_error_handler();
    if (x.ok()) dpy.reset(XOpenDisplay(x.display().c_str()));
    raw = dpy.get();
  }
  kr::testing::Xvfb x{"1920x1080x24"};
  kr::testing::TempDir dir;
  linux_x11::DisplayPtr dpy;
  Display* raw = nullptr;
  linux_x11::X11DesktopHosting hosting{&raw, std::filesystem::path(dir.path()) / "shell"};
};

TEST_F(X11DesktopFixture, SurfacesAreDesktopWindowsBelowOthersAndComeBackWhenMoved) {
  ASSERT_TRUE(raw);
  auto host = hosting.locate_desktop_host();
  ASSERT_TRUE(host);
  EXPECT_EQ((*host)->kind_name(), "X11DesktopWindows");
  const MonitorInfo left{"left", "left", 0, 0, 960, 1080, 60, true, false};
  const MonitorInfo right{"right", "right", 960, 0, 960, 1080, 60, false, false};

  // Another client's window exists first; the surfaces go below it.
  const Window other = XCreateSimpleWindow(raw, DefaultRootWindow(raw), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(raw, other);
  auto a = hosting.create_surface_window(**host, left);
  auto b = hosting.create_surface_window(**host, right);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(hosting.is_window(*a));

  Atom type = XInternAtom(raw, "_NET_WM_WINDOW_TYPE", False);
  Atom actual = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(raw, static_cast<Window>(*a), type, 0, 1, False, AnyPropertyType, &actual, &format, &n,
                               &after, &data),
            Success);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(*reinterpret_cast<Atom*>(data), XInternAtom(raw, "_NET_WM_WINDOW_TYPE_DESKTOP", False));
  XFree(data);

  std::vector<SurfaceWindow> surfaces{{*a, left}, {*b, right}};
  const DesktopHost* mounted = host->get();
  linux_x11::X11DisplaySource displays(raw);
  std::vector<MonitorInfo> monitors = enumerate_monitors(displays);
  ASSERT_EQ(monitors.size(), 1u);
  // Pretend the mount saw the two halves; the screen reports one monitor.
  EXPECT_TRUE(check_desktop_host(hosting, displays, {{left, right}, mounted, surfaces}, nullptr));

  // Same monitors: windows moved away come back and are restacked to the bottom.
  XMoveWindow(raw, static_cast<Window>(*b), 5, 7);
  XRaiseWindow(raw, static_cast<Window>(*a));
  XSync(raw, False);
  int redraws = 0;
  const std::vector<SurfaceWindow> on_screen{{*a, monitors[0]}, {*b, monitors[0]}};
  EXPECT_FALSE(check_desktop_host(hosting, displays, {monitors, mounted, on_screen}, [&] { ++redraws; }));
  EXPECT_EQ(redraws, 1);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  XQueryTree(raw, DefaultRootWindow(raw), &root, &parent, &children, &count);
  ASSERT_GE(count, 3u);
  EXPECT_EQ(children[0], static_cast<Window>(*a));
  EXPECT_EQ(children[1], static_cast<Window>(*b));
  XFree(children);
  XWindowAttributes attrs{};
  XGetWindowAttributes(raw, static_cast<Window>(*b), &attrs);
  EXPECT_EQ(attrs.x, 0);
  EXPECT_EQ(attrs.width, 1920);
  const auto lines = test::LogCapture::instance().lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[WARN] [kr_engine::platform::windows::desktop] 壁纸窗口位置/尺寸与显示器 screen 不一致: "
                      "actual=(5,7 960x1080) expected=(0,0 1920x1080)，重新校准"),
            lines.end());

  // A destroyed surface window is noticed.
  XDestroyWindow(raw, static_cast<Window>(*b));
  XSync(raw, False);
  EXPECT_FALSE(hosting.is_window(*b));
  EXPECT_TRUE(check_desktop_host(hosting, displays, {monitors, mounted, on_screen}, nullptr));
  hosting.destroy_surface_window(*a);
  EXPECT_FALSE(hosting.is_window(*a));
}

TEST_F(X11DesktopFixture, IconsAndWallpaperStandInsKeepTheirStateInFiles) {
  auto list = hosting.find_desktop_icon_list();
  ASSERT_TRUE(list);
  EXPECT_TRUE(hosting.icon_list_visible(*list));
  hosting.show_icon_list(*list, false);
  EXPECT_FALSE(hosting.icon_list_visible(*list));
  hosting.show_icon_list(*list, true);
  EXPECT_TRUE(hosting.icon_list_visible(*list));

  EXPECT_EQ(hosting.read_system_wallpaper_path(), "");
  hosting.restore_system_wallpaper(std::string("/home/u/saved.jpg"));
  EXPECT_EQ(hosting.read_system_wallpaper_path(), "/home/u/saved.jpg");
  // A wallpaper the user configured meanwhile wins over the saved one.
  { std::ofstream(std::filesystem::path(dir.path()) / "shell" / "system-wallpaper") << "/home/u/new.png"; }
  hosting.restore_system_wallpaper(std::string("/home/u/saved.jpg"));
  EXPECT_EQ(hosting.read_system_wallpaper_path(), "/home/u/new.png");
}

TEST(TaskbarStandIn, RecordsTheLookAndPutsBackTheSystemOne) {
  kr::testing::TempDir dir;
  linux_x11::FileTaskbarLook taskbar(std::filesystem::path(dir.path()) / "shell" / "taskbar");
  const auto read = [&] {
    std::ifstream in(std::filesystem::path(dir.path()) / "shell" / "taskbar");
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  taskbar.apply_taskbar_look(kr::core::TaskbarStyle::acrylic, "#112233", 0.5f);
  EXPECT_EQ(read(), "style=acrylic\ncolor=#112233\nopacity=0.50\n");
  taskbar.apply_taskbar_look(kr::core::TaskbarStyle::system, "#112233", 0.5f);
  EXPECT_EQ(read(), "style=system\n");
}

}  // namespace
}  // namespace kr::engine
