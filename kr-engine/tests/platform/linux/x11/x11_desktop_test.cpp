#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include <X11/Xatom.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "kr/engine/desktop/desktop.hpp"
#include "kr/engine/lighting/taskbar_look.hpp"
#include "kr/engine/runtime/engine_loop.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/xvfb.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_display.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

// Holds the server, the connection and the hosting under test. Members are destroyed in reverse
// order: the hosting first, then the connection, and the server last. Moving x below dpy would
// destroy the server object while the connection is still open.
struct X11DesktopFixture : ::testing::Test {
  X11DesktopFixture() {
    test::LogCapture::instance().clear();
    // Requests that name a destroyed window can make the server report an error, and Xlib's
    // default handler ends the process on one. The destroyed-window checks below need a handler
    // that returns.
    linux_x11::install_x_error_handler();
    if (x.ok()) dpy.reset(XOpenDisplay(x.display().c_str()));
    raw = dpy.get();
  }
  kr::testing::Xvfb x{"1920x1080x24"};
  kr::testing::TempDir dir;
  linux_x11::DisplayPtr dpy;
  Display* raw = nullptr;
  // Takes the address of raw, not its value: this initializer runs before the constructor body
  // opens the connection, when raw is still null.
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
  // The length of 1 counts 32-bit units. Xlib hands format-32 data back as an array of long, so
  // the cast to Atom below reads one whole item. The buffer has to be released with XFree.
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
  // Both surfaces are now paired with the one full-screen monitor, although they were made 960
  // wide. Both need a new size and b a new place as well, yet the redraw callback runs once.
  const std::vector<SurfaceWindow> on_screen{{*a, monitors[0]}, {*b, monitors[0]}};
  EXPECT_FALSE(check_desktop_host(hosting, displays, {monitors, mounted, on_screen}, [&] { ++redraws; }));
  EXPECT_EQ(redraws, 1);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // XQueryTree lists children from the bottom of the stack up, so the surfaces must hold places 0
  // and 1 in the order they were passed, with the other client's window above them.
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

  // With nothing recorded yet the path reads as empty, and restoring stores the saved one. A path
  // that is already there is kept, so the second restore of saved.jpg leaves new.png in place.
  EXPECT_EQ(hosting.read_system_wallpaper_path(), "");
  hosting.restore_system_wallpaper(std::string("/home/u/saved.jpg"));
  EXPECT_EQ(hosting.read_system_wallpaper_path(), "/home/u/saved.jpg");
  // A wallpaper the user configured meanwhile wins over the saved one.
  { std::ofstream(std::filesystem::path(dir.path()) / "shell" / "system-wallpaper") << "/home/u/new.png"; }
  hosting.restore_system_wallpaper(std::string("/home/u/saved.jpg"));
  EXPECT_EQ(hosting.read_system_wallpaper_path(), "/home/u/new.png");
}

TEST(TaskbarStandIn, KeepsEachTaskbarsPolicyAndPutsBackTheSystemOne) {
  kr::testing::TempDir dir;
  const auto file = std::filesystem::path(dir.path()) / "shell" / "taskbar";
  const auto read = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  Display* no_display = nullptr;
  {
    linux_x11::X11TaskbarShell shell(&no_display, file);
    ShellTaskbarLook look(shell, kr::core::RegistryStore(std::filesystem::path(dir.path()) / "registry.json"));
    // The record holds the colour bytes as blue, green, red: #112233 becomes 332211, below a top
    // byte for the strength. That byte depends on the style too: later tests pass 1.0 and get 0xeb
    // for blur and 0xff for solid.
    look.apply_taskbar_look(kr::core::TaskbarStyle::acrylic, "#112233", 0.5f);
    EXPECT_EQ(read(), "0x100000000 Shell_TrayWnd visible=0 rect=none accent=4,2,0x7b332211,0 notified=0\n");
    EXPECT_EQ(look.taskbar_rect_on_monitor(0, 0, 1920, 1080), std::nullopt) << "no panel: nothing to draw under";
  }
  // The policy outlives the engine, as the system keeps it on its window;
  // the next engine saves it as the look to put back.
  linux_x11::X11TaskbarShell shell(&no_display, file);
  EXPECT_EQ(shell.get_window_accent(shell.find_taskbar_windows().at(0)), (AccentPolicy{4, 2, 0x7b332211, 0}));
  // Clears the acrylic policy before the second look exists, so that the state it saves is the
  // empty one. Going to solid and back to system must then end in an accent of zeros.
  ASSERT_TRUE(shell.set_window_accent(shell.find_taskbar_windows().at(0), AccentPolicy{}));
  ShellTaskbarLook look(shell, kr::core::RegistryStore(std::filesystem::path(dir.path()) / "registry.json"));
  look.apply_taskbar_look(kr::core::TaskbarStyle::solid, "#112233", 0.5f);
  look.apply_taskbar_look(kr::core::TaskbarStyle::system, "#112233", 0.5f);
  EXPECT_EQ(read(), "0x100000000 Shell_TrayWnd visible=0 rect=none accent=0,0,0x00000000,0 notified=1\n");
}

TEST_F(X11DesktopFixture, PanelsAreTheTaskbarsAndTheWorkAreaMakesOne) {
  ASSERT_TRUE(raw);
  const auto file = std::filesystem::path(dir.path()) / "shell" / "taskbar";
  linux_x11::X11TaskbarShell shell(&raw, file);
  const auto atom = [&](const char* name) { return XInternAtom(raw, name, False); };
  // Xlib expects format-32 data as an array of long even where long has 64 bits, so a vector of
  // 32-bit integers would be misread here.
  const auto set_longs = [&](Window w, const char* name, Atom type, std::vector<long> values) {
    XChangeProperty(raw, w, atom(name), type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  };
  const Window root = DefaultRootWindow(raw);

  // No panel and a work area that is the whole screen: a hidden stand-in taskbar.
  ASSERT_EQ(shell.find_taskbar_windows().size(), 1u);
  EXPECT_FALSE(shell.is_window_visible(shell.find_taskbar_windows()[0]));
  set_longs(root, "_NET_WORKAREA", XA_CARDINAL, {0, 0, 1920, 1080});
  XSync(raw, False);
  EXPECT_EQ(taskbar_rect_on_monitor(shell, 0, 0, 1920, 1080), std::nullopt);
  // A work area that leaves 40 px at the bottom: the stand-in shows there.
  set_longs(root, "_NET_WORKAREA", XA_CARDINAL, {0, 0, 1920, 1040});
  XSync(raw, False);
  // The strip from y 1040 to 1080 is given as fractions of the monitor, top 1040/1080 and height
  // 40/1080, while window_rect keeps pixel edges.
  EXPECT_EQ(taskbar_rect_on_monitor(shell, 0, 0, 1920, 1080), (UnitRect{0, 1040.0f / 1080, 1, 40.0f / 1080}));
  EXPECT_EQ(shell.window_rect(shell.find_taskbar_windows()[0]), (WindowRect{0, 1040, 1920, 1080}));

  // A dock that reserves room at the left edge is the taskbar then; a dock
  // without a strut is not.
  const Window launcher = XCreateSimpleWindow(raw, root, 500, 500, 200, 60, 0, 0, 0);
  set_longs(launcher, "_NET_WM_WINDOW_TYPE", XA_ATOM, {static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DOCK"))});
  const Window panel = XCreateSimpleWindow(raw, root, 0, 0, 80, 1080, 0, 0, 0);
  set_longs(panel, "_NET_WM_WINDOW_TYPE", XA_ATOM, {static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DOCK"))});
  // The first four values are the room taken at the left, right, top and bottom, the next two the
  // rows the left strip covers: 80 px over rows 0 to 1079.
  set_longs(panel, "_NET_WM_STRUT_PARTIAL", XA_CARDINAL, {80, 0, 0, 0, 0, 1079, 0, 0, 0, 0, 0, 0});
  XMapWindow(raw, launcher);
  XSync(raw, False);
  EXPECT_EQ(shell.find_taskbar_windows(), (std::vector<TaskbarWindow>{panel}));
  EXPECT_FALSE(shell.is_window_visible(panel)) << "not mapped yet";
  XMapWindow(raw, panel);
  XSync(raw, False);
  EXPECT_TRUE(shell.is_window_visible(panel));
  EXPECT_EQ(shell.window_rect(panel), (WindowRect{0, 0, 80, 1080}));
  EXPECT_EQ(taskbar_rect_on_monitor(shell, 0, 0, 1920, 1080), (UnitRect{0, 0, 80.0f / 1920, 1}));

  ShellTaskbarLook look(shell, kr::core::RegistryStore(std::filesystem::path(dir.path()) / "registry.json"));
  look.apply_taskbar_look(kr::core::TaskbarStyle::blur, "#ff0000", 1.0f);
  std::ifstream in(file);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text,
            fmt::format("{:#x} Shell_TrayWnd visible=1 rect=0,0,80,1080 accent=3,2,0xeb0000ff,0 notified=0\n", panel));
  look.apply_taskbar_look(kr::core::TaskbarStyle::system, "", 0);
  EXPECT_EQ(shell.get_window_accent(panel), AccentPolicy{});
  XDestroyWindow(raw, panel);
  XDestroyWindow(raw, launcher);
  XSync(raw, False);
  EXPECT_EQ(shell.find_taskbar_windows().size(), 1u) << "the stand-in again";
}

TEST_F(X11DesktopFixture, ALookOnEveryPanelAsksTheServerInProportionToThePanels) {
  ASSERT_TRUE(raw);
  const auto atom = [&](const char* name) { return XInternAtom(raw, name, False); };
  const auto set_longs = [&](Window w, const char* name, Atom type, std::vector<long> values) {
    XChangeProperty(raw, w, atom(name), type, 32, PropModeReplace, reinterpret_cast<unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
  };
  // The requests one look costs with 1 to 4 panels along the bottom; the
  // record lists them as the look's own listing did, with each one's place.
  std::vector<unsigned long> requests;
  std::vector<Window> panels;
  for (int n = 1; n <= 4; ++n) {
    const Window panel = XCreateSimpleWindow(raw, DefaultRootWindow(raw), 400 * (n - 1), 1040, 400, 40, 0, 0, 0);
    set_longs(panel, "_NET_WM_WINDOW_TYPE", XA_ATOM, {static_cast<long>(atom("_NET_WM_WINDOW_TYPE_DOCK"))});
    set_longs(panel, "_NET_WM_STRUT", XA_CARDINAL, {0, 0, 0, 40});
    XMapWindow(raw, panel);
    panels.push_back(panel);
    XSync(raw, False);
    // A separate record file for each round, so the text compared below holds just this round's
    // lines.
    const auto file = std::filesystem::path(dir.path()) / "shell" / fmt::format("taskbar{}", n);
    linux_x11::X11TaskbarShell shell(&raw, file);
    ShellTaskbarLook look(shell, kr::core::RegistryStore(std::filesystem::path(dir.path()) / "registry.json"));
    ASSERT_EQ(shell.find_taskbar_windows().size(), static_cast<std::size_t>(n));
    // XNextRequest gives the serial number the next request will get, so the difference taken
    // after the look is the number of requests it sent. Building the shell and the look and the
    // first listing stay outside the count.
    const unsigned long before = XNextRequest(raw);
    look.apply_taskbar_look(kr::core::TaskbarStyle::solid, "#102030", 1.0f);
    requests.push_back(XNextRequest(raw) - before);

    std::ifstream in(file);
    std::string expected;
    for (int i = 0; i < n; ++i) {
      expected += fmt::format("{:#x} {} visible=1 rect={},1040,{},1080 accent=1,2,0xff302010,0 notified=0\n", panels[i],
                              i == 0 ? "Shell_TrayWnd" : "Shell_SecondaryTrayWnd", 400 * i, 400 * (i + 1));
    }
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected) << n;
  }
  // Each further panel costs the same few requests more: the record reads
  // no listing of its own for every window it writes.
  EXPECT_EQ(requests[2] - requests[1], requests[1] - requests[0]) << fmt::format("{}", fmt::join(requests, " "));
  EXPECT_EQ(requests[3] - requests[2], requests[2] - requests[1]) << fmt::format("{}", fmt::join(requests, " "));
  for (const Window w : panels) XDestroyWindow(raw, w);
  XSync(raw, False);
}

}  // namespace
}  // namespace kr::engine
