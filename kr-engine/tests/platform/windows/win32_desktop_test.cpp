/*
 * Drives the Win32 desktop hosting against DesktopModel, a window tree that the tests fill with
 * the windows of a given shell layout. locate_desktop_host picks a Win32HostKind from that tree,
 * create_surface_window makes child windows under the chosen host, and check_desktop_host later
 * compares them with the monitors. Flags on the model make single calls fail, so that the
 * fallbacks and their messages can be reached. Results are read from the model and from the
 * captured log.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "kr/engine/desktop/desktop.hpp"
#include "kr/engine/platform/windows/win32_windows.hpp"
#include "support/desktop_model.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using test::DesktopModel;
using Lines = std::vector<std::string>;

constexpr WinRect screen{0, 0, 1920, 1080};
const MonitorInfo primary{"\\\\.\\DISPLAY1", "P", 0, 0, 1920, 1080, 60, true, false};

// Matches a whole line exactly, level and tag included, among those captured since the last clear.
bool has_line(const std::string& line) {
  const auto lines = test::LogCapture::instance().lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string hwnd(WindowHandle h) { return fmt::format("HWND({:#x})", h); }

// The model is declared first because the hosting is built on it and keeps working on it: windows
// and flags set later in a test take effect. The log capture is shared between tests, so it is
// emptied here.
struct ShellFixture : ::testing::Test {
  ShellFixture() { test::LogCapture::instance().clear(); }
  DesktopModel model;
  std::unique_ptr<DesktopHosting> hosting = make_win32_desktop_hosting(model);
};

// Windows 11 24H2: the icon view and a WorkerW inside Progman, which has no
// redirection bitmap.
TEST_F(ShellFixture, RaisedDesktopStacksLayeredChildrenRightAfterTheIconView) {
  // Parent 0 makes a top-level window. The extended style is what selects the raised kind: the
  // next test puts the same windows into Progman without it and gets the child WorkerW kind.
  const WindowHandle progman = model.add(0, "Progman", screen, win32::ws_ex_noredirectionbitmap);
  const WindowHandle defview = model.add(progman, "SHELLDLL_DefView", screen);
  const WindowHandle list = model.add(defview, "SysListView32", screen);
  const WindowHandle workerw = model.add(progman, "WorkerW", screen);

  auto host = hosting->locate_desktop_host();
  ASSERT_TRUE(host);
  // The second field is the parent the surfaces get, the third the window they are placed behind,
  // and the fourth tells whether they are layered. In this kind the WorkerW is recorded but is not
  // the parent.
  EXPECT_EQ(win32_host(**host), (Win32Host{workerw, progman, defview, true, Win32HostKind::Win1124H2RaisedDesktop}));
  EXPECT_TRUE(has_line(fmt::format(
      "[INFO] [kr_engine::platform::windows::desktop] 使用 Win11 24H2+ RaisedDesktop (Progman + WS_EX_LAYERED) 挂载: "
      "progman={}, defview={}, workerw={}, rect=(0,0,1920,1080)",
      hwnd(progman), hwnd(defview), hwnd(workerw))));

  const MonitorInfo second{"\\\\.\\DISPLAY2", "S", 1920, 0, 1280, 1024, 60, false, false};
  auto a = hosting->create_surface_window(**host, primary);
  auto b = hosting->create_surface_window(**host, second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(model.win(*a).parent, progman);
  EXPECT_EQ(model.win(*a).ex_style, win32::ex_raised_child);
  // A layered window is not shown until its attributes are set, so the hosting has to give the new
  // window an alpha, here 255 for fully opaque.
  EXPECT_EQ(model.alpha.at(*a), 255);
  EXPECT_TRUE(
      has_line("[INFO] [kr_engine::platform::windows::desktop] 直接创建 WS_EX_LAYERED 子窗口成功: " + hwnd(*a)));

  // The null handle in the list is skipped, and the log counts 2 surfaces. Children are listed
  // from top to bottom: the icon view, the surfaces in the given order, then the WorkerW.
  hosting->fix_z_order(**host, {*a, 0, *b});
  EXPECT_EQ(model.children(progman), (std::vector<WindowHandle>{defview, *a, *b, workerw}));
  EXPECT_TRUE(
      has_line("[INFO] [kr_engine::platform::windows::desktop] RaisedDesktop Z 序已校准: surfaces=2, ordered=true"));
  // Already in order: nothing is moved or logged.
  test::LogCapture::instance().clear();
  hosting->fix_z_order(**host, {*a, *b});
  EXPECT_TRUE(test::LogCapture::instance().lines().empty());
  EXPECT_EQ(hosting->find_desktop_icon_list(), list);
}

TEST_F(ShellFixture, ChildWorkerWModesWithAndWithoutTheIconView) {
  // Each round has its own model and hosting, so no window of the first can be found in the
  // second. The icon view makes no difference to this kind: the host fields come out the same.
  for (bool with_defview : {true, false}) {
    DesktopModel m;
    auto h = make_win32_desktop_hosting(m);
    const WindowHandle progman = m.add(0, "Progman", screen);
    if (with_defview) m.add(progman, "SHELLDLL_DefView", screen);
    const WindowHandle workerw = m.add(progman, "WorkerW", screen);
    auto host = h->locate_desktop_host();
    ASSERT_TRUE(host);
    EXPECT_EQ(win32_host(**host),
              (Win32Host{workerw, workerw, win32::hwnd_bottom, false, Win32HostKind::Win1124H2ChildWorkerW}));
    auto s = h->create_surface_window(**host, primary);
    ASSERT_TRUE(s);
    EXPECT_EQ(m.win(*s).parent, workerw);
    EXPECT_EQ(m.win(*s).ex_style, win32::ex_child);
    EXPECT_EQ(m.win(*s).style, win32::ws_child_visible_clipsiblings);
  }
  EXPECT_TRUE(
      has_line("[INFO] [kr_engine::platform::windows::desktop] 使用 Win11 24H2+ Progman 子 WorkerW 作为桌面宿主: " +
               hwnd(0x10030) + ", rect=(0,0,1920,1080)"));
}

// The classic desktop: the icons live in a top-level WorkerW; the message to
// Progman makes the WorkerW behind it that hosts the surfaces.
TEST_F(ShellFixture, LegacySiblingWorkerWBehindTheIconsWindow) {
  model.spawn_workerw_on_message = true;
  const WindowHandle icons = model.add(0, "WorkerW", screen);
  const WindowHandle defview = model.add(icons, "SHELLDLL_DefView", screen);
  const WindowHandle list = model.add(defview, "SysListView32", screen);
  const WindowHandle progman = model.add(0, "Progman", screen);
  auto host = hosting->locate_desktop_host();
  ASSERT_TRUE(host);
  ASSERT_EQ(model.children(0).size(), 3u);
  // This window does not exist until locate_desktop_host has sent its message, so its handle is
  // looked up afterwards: of the three top-level windows it is the one right after the icons'
  // window.
  const WindowHandle behind = model.children(0)[1];
  EXPECT_NE(behind, progman);
  EXPECT_EQ(win32_host(**host),
            (Win32Host{behind, behind, win32::hwnd_bottom, false, Win32HostKind::LegacySiblingWorkerW}));
  EXPECT_TRUE(has_line("[INFO] [kr_engine::platform::windows::desktop] 使用传统 WorkerW 作为桌面宿主: " + hwnd(behind) +
                       ", rect=(0,0,1920,1080)"));
  auto s = hosting->create_surface_window(**host, primary);
  ASSERT_TRUE(s);
  EXPECT_EQ(model.win(*s).parent, behind);
  EXPECT_EQ(hosting->find_desktop_icon_list(), list) << "found through the window that holds the icon view";
}

TEST_F(ShellFixture, ProgmanFallbackWhenThereIsNoWorkerW) {
  const WindowHandle progman = model.add(0, "Progman", {-1280, 0, 1920, 1080});
  // A sibling gives the bottom position a meaning: the surface has to end up behind this button.
  const WindowHandle other = model.add(progman, "Button", screen);
  auto host = hosting->locate_desktop_host();
  ASSERT_TRUE(host);
  EXPECT_EQ(win32_host(**host),
            (Win32Host{std::nullopt, progman, win32::hwnd_bottom, false, Win32HostKind::ProgmanFallback}));
  EXPECT_TRUE(has_line(
      "[WARN] [kr_engine::platform::windows::desktop] 未找到 WorkerW，回退使用 Progman 作为桌面宿主: " + hwnd(progman) +
      ", rect=(-1280,0,1920,1080)"));
  // A monitor left of the primary: its local position is relative to Progman.
  const MonitorInfo left{"\\\\.\\DISPLAY2", "L", -1280, 0, 1280, 1024, 60, false, false};
  // Local x is the monitor's x minus Progman's left edge, -1280 - (-1280) = 0. Passing the screen
  // x unchanged would put the window at -2560 on the screen.
  auto s = hosting->create_surface_window(**host, left);
  ASSERT_TRUE(s);
  EXPECT_EQ(model.win(*s).x, 0);
  EXPECT_EQ(model.get_window_rect(*s), (WinRect{-1280, 0, 0, 1024}));
  EXPECT_EQ(model.children(progman).back(), *s) << "at the bottom of Progman's children";
  EXPECT_EQ(model.children(progman).front(), other);
  EXPECT_TRUE(has_line("[INFO] [kr_engine::platform::windows::desktop] 已挂载壁纸窗口 " + hwnd(*s) +
                       " (ProgmanFallback) 到显示器 \\\\.\\DISPLAY2: screen=(-1280,0) local=(0,0) size=1280x1024"));
  EXPECT_EQ(hosting->find_desktop_icon_list(), std::nullopt);
}

TEST_F(ShellFixture, NoProgmanFailsWithTheSystemTextOrTheNullHandleText) {
  // There are two ways to have no Progman. First the lookup itself fails and the system's text is
  // appended; then it succeeds but yields a null handle, since the model holds no windows, and a
  // fixed text is used.
  model.progman_lookup_fails = true;
  auto failed = hosting->locate_desktop_host();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "找不到 Progman 桌面窗口: 找不到元素。");
  model.progman_lookup_fails = false;
  auto null = hosting->locate_desktop_host();
  ASSERT_FALSE(null);
  EXPECT_EQ(null.error().message, "Progman 窗口句柄无效");
}

TEST_F(ShellFixture, RaisedWindowCreationFallsBackToAPopupAndSetParent) {
  const WindowHandle progman = model.add(0, "Progman", screen, win32::ws_ex_noredirectionbitmap);
  model.add(progman, "SHELLDLL_DefView", screen);
  model.add(progman, "WorkerW", screen);
  auto host = hosting->locate_desktop_host();
  ASSERT_TRUE(host);

  // The flags stay set from here on, and each one closes one more step. First the direct layered
  // child fails; the popup made instead must end up with the same parent and alpha, and with the
  // child style.
  model.fail_layered_child = true;
  auto s = hosting->create_surface_window(**host, primary);
  ASSERT_TRUE(s);
  EXPECT_EQ(model.win(*s).parent, progman);
  EXPECT_EQ(model.win(*s).style, win32::ws_child_visible_clipsiblings);
  EXPECT_EQ(model.alpha.at(*s), 255);
  EXPECT_TRUE(has_line(
      "[WARN] [kr_engine::platform::windows::desktop] 直接创建 WS_EX_LAYERED 子窗口失败 "
      "(\\\\.\\DISPLAY1): 拒绝访问。 (0x80070005), GetLastError=WIN32_ERROR(5)，尝试先创建顶层窗口再 SetParent"));
  EXPECT_TRUE(
      has_line("[INFO] [kr_engine::platform::windows::desktop] 回退创建顶层分层窗口并 SetParent 成功: " + hwnd(*s)));

  model.fail_set_parent = true;
  // Snapshot of the top-level windows: a popup left over after the failed SetParent would show up
  // as an extra one.
  const auto top_before = model.children(0);
  auto no_parent = hosting->create_surface_window(**host, primary);
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message,
            "SetParent 到 Progman 失败 (\\\\.\\DISPLAY1): 拒绝访问。 (0x80070005), GetLastError=WIN32_ERROR(5)");
  EXPECT_EQ(model.children(0), top_before) << "the popup was destroyed";

  // SetParent is still set to fail as well, but the popup is created before it, so the creation
  // message is the one returned.
  model.fail_popup = true;
  auto no_popup = hosting->create_surface_window(**host, primary);
  ASSERT_FALSE(no_popup);
  EXPECT_EQ(no_popup.error().message,
            "回退创建顶层分层窗口失败 (\\\\.\\DISPLAY1): 拒绝访问。 (0x80070005), GetLastError=WIN32_ERROR(5)");
}

TEST_F(ShellFixture, PlainChildCreationFailureNamesTheMonitor) {
  const WindowHandle progman = model.add(0, "Progman", screen);
  model.add(progman, "WorkerW", screen);
  auto host = hosting->locate_desktop_host();
  ASSERT_TRUE(host);
  // A plain child has no popup to fall back on: the failed creation is returned as the error.
  model.fail_child = true;
  auto s = hosting->create_surface_window(**host, primary);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message,
            "创建壁纸子窗口失败 (\\\\.\\DISPLAY1): 拒绝访问。 (0x80070005), GetLastError=WIN32_ERROR(5)");
}

TEST_F(ShellFixture, HostCheckMovesWindowsBackAndNoticesLostWindows) {
  const WindowHandle progman = model.add(0, "Progman", screen);
  const WindowHandle workerw = model.add(progman, "WorkerW", screen);
  auto host = hosting->locate_desktop_host();
  ASSERT_TRUE(host);
  auto s = hosting->create_surface_window(**host, primary);
  ASSERT_TRUE(s);

  // Reports the same single monitor as primary, so the topology counts as unchanged until the list
  // passed as mounted differs.
  struct OneDisplay final : DisplaySource {
    std::vector<DisplayOutput> displays() override { return {{"\\\\.\\DISPLAY1", "P", 0, 0, 1920, 1080, 60, true}}; }
    std::set<std::string> hdr_device_names() override { return {}; }
  } displays;
  const std::vector<MonitorInfo> monitors{primary};
  const DesktopHost* mounted = host->get();
  const std::vector<SurfaceWindow> surfaces{{*s, primary}};
  int redraws = 0;
  const auto redraw = [&] { ++redraws; };

  EXPECT_FALSE(check_desktop_host(*hosting, displays, {monitors, mounted, surfaces}, redraw));
  EXPECT_EQ(redraws, 0);
  // A moved window is repaired in place: the check returns false, as no new mount is needed, and
  // asks for one redraw.
  model.move(*s, 100, 50);
  EXPECT_FALSE(check_desktop_host(*hosting, displays, {monitors, mounted, surfaces}, redraw));
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(model.get_window_rect(*s), (WinRect{0, 0, 1920, 1080}));
  EXPECT_TRUE(
      has_line("[WARN] [kr_engine::platform::windows::desktop] 壁纸窗口位置/尺寸与显示器 \\\\.\\DISPLAY1 不一致: "
               "actual=(100,50 1920x1080) expected=(0,0 1920x1080)，重新校准"));

  // A refresh-rate change alone is a topology change.
  std::vector<MonitorInfo> at_144{primary};
  // The mounted list now says 144 Hz while the display source still says 60. The count stays the
  // same, hence 1 -> 1 in the log.
  at_144[0].refresh_hz = 144;
  EXPECT_TRUE(check_desktop_host(*hosting, displays, {at_144, mounted, surfaces}, redraw));
  EXPECT_TRUE(has_line("[INFO] [kr_engine::platform::windows::engine] 检测到显示器拓扑变化: 1 -> 1 台，重新铺设壁纸"));

  model.destroy_window(*s);
  EXPECT_TRUE(check_desktop_host(*hosting, displays, {monitors, mounted, surfaces}, redraw));
  EXPECT_TRUE(has_line("[WARN] [kr_engine::platform::windows::engine] 有壁纸窗口已被系统销毁，重新挂载壁纸"));
  // The surface is still missing as well, so this shows that a lost host is reported even then.
  model.destroy_window(workerw);
  EXPECT_TRUE(check_desktop_host(*hosting, displays, {monitors, mounted, surfaces}, redraw));
  EXPECT_TRUE(has_line("[WARN] [kr_engine::platform::windows::engine] 桌面宿主窗口已失效，重新挂载壁纸"));
  // Nothing mounted: only monitor changes count.
  EXPECT_FALSE(check_desktop_host(*hosting, displays, {monitors, nullptr, {}}, redraw));
}

TEST_F(ShellFixture, RestoringTheWallpaperPrefersWhatWindowsHasNow) {
  struct Case {
    std::optional<std::string> configured;
    std::optional<std::string> saved;
    std::string applied;
  };
  // The columns are the path configured now, the path saved earlier and the path that must be set.
  // An empty and an absent configured path both give way to the saved one; with neither, the empty
  // path is set.
  const Case cases[] = {{std::string("C:\\new.jpg"), std::string("C:\\old.jpg"), "C:\\new.jpg"},
                        {std::string(), std::string("C:\\old.jpg"), "C:\\old.jpg"},
                        {std::nullopt, std::string("C:\\old.jpg"), "C:\\old.jpg"},
                        {std::string(), std::nullopt, ""}};
  for (const Case& c : cases) {
    model.wallpaper = c.configured;
    hosting->restore_system_wallpaper(c.saved);
    EXPECT_EQ(model.wallpaper_set, c.applied);
  }
  EXPECT_EQ(model.invalidations, 4);
  // A failed set is logged but does not end the restore: the desktop is still invalidated, taking
  // the count from 4 to 5, and the closing message is still written.
  model.fail_set_wallpaper = true;
  hosting->restore_system_wallpaper(std::nullopt);
  EXPECT_EQ(model.invalidations, 5);
  EXPECT_TRUE(has_line("[WARN] [kr_engine::platform::windows::desktop] 恢复系统原壁纸失败: 拒绝访问。 (0x80070005)"));
  EXPECT_TRUE(has_line("[INFO] [kr_engine::platform::windows::desktop] 已恢复系统桌面壁纸"));
}

TEST_F(ShellFixture, SurfaceAlphaTogglesTheLayeredStyle) {
  const WindowHandle progman = model.add(0, "Progman", screen);
  const WindowHandle w = model.add(progman, "KorvendalSurfaceWindow", screen, win32::ex_child);
  // Turning alpha on adds the layered bit to the existing style, because Windows applies an alpha
  // value to layered windows; turning it off removes that bit and leaves ex_child as it was.
  hosting->set_surface_alpha(w, true, 20);
  EXPECT_EQ(model.win(w).ex_style, win32::ex_child | win32::ws_ex_layered);
  EXPECT_EQ(model.alpha.at(w), 20);
  hosting->set_surface_alpha(w, false, 0);
  EXPECT_EQ(model.win(w).ex_style, win32::ex_child);
  hosting->set_surface_alpha(0, true, 10);  // ignored
}

}  // namespace
}  // namespace kr::engine
