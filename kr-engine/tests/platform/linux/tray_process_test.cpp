// The real executable as the engine under a private X server and session
// bus with a tray host: the tray item's menu and the global hotkeys steer it.
#include <gtest/gtest.h>
// Xlib after gtest: its None macro clashes with gtest's type list.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kr/core/json/json.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/session_bus.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "support/log_capture.hpp"
#include "support/platform/linux/silent_bus.hpp"
#include "support/platform/linux/tray_host.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using namespace std::chrono_literals;

struct TrayProcessFixture : ::testing::Test {
  TrayProcessFixture() {
    home = fs::path(dir.path());
    env = {{"DISPLAY", x.display()},
           {"XDG_RUNTIME_DIR", (home / "run").string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"HOME", home.string()},
           {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
           {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    data = home / "data" / "Korvendal";
  }
  bool ready() const { return x.ok() && bus.ok(); }
  bool engine_answers() {
    const fs::path socket = home / "run" / "korvendal" / "korvendal-engine.sock";
    return kr::testing::wait_until([&] { return bool(send_engine_request("ping", {}, 15s, socket)); }, 30s);
  }
  // The wallpaper config.json assigns to every monitor; "" when none.
  std::string assigned() {
    std::ifstream in(data / "config.json", std::ios::binary);
    const auto v = json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    const json::Value* list = v ? v->find("assignments") : nullptr;
    if (!list || !list->if_array() || list->if_array()->empty()) return "";
    const json::Value* id = list->if_array()->front().find("wallpaperId");
    return id && id->if_string() ? *id->if_string() : "";
  }
  // Waits until the assigned wallpaper is no longer `before`.
  bool assignment_changes_from(const std::string& before) {
    return kr::testing::wait_until([&] { return assigned() != before; }, 30s);
  }
  std::vector<std::string> log_lines() { return test::untimed_lines(data / "logs" / "engine.log"); }

  kr::testing::Xvfb x{"640x360x24"};
  kr::testing::TempDir dir;
  kr::testing::SessionBus bus{dir.path()};
  fs::path home, data;
  kr::testing::Env env;
};

TEST_F(TrayProcessFixture, TheTrayMenuAndTheHotkeysSteerTheEngine) {
  ASSERT_TRUE(ready()) << x.err() << bus.err();
  test::StatusNotifierWatcher watcher(bus.address());
  ASSERT_TRUE(watcher.ok());
  kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"}, env);
  ASSERT_TRUE(engine_answers()) << engine.err();
  ASSERT_TRUE(kr::testing::wait_until([&] { return watcher.registered().size() == 1; }, 30s));
  const std::string item = watcher.registered().front();
  EXPECT_EQ(item, "org.kde.StatusNotifierItem-" + std::to_string(engine.pid()) + "-1");

  test::TrayHostClient host(bus.address());
  const auto menu = host.open_menu(item);
  ASSERT_TRUE(menu);
  // A new configuration has the wallpaper's sound off.
  EXPECT_EQ(test::flat_labels(*menu),
            (std::vector<std::string>{"打开 Korvendal", "下一张壁纸", "随机换一张", "暂停壁纸", "暂停一段时间",
                                      "  15 分钟", "  30 分钟", "  1 小时", "  2 小时", "开启壁纸声音", "隐藏桌面图标",
                                      "---", "退出 Korvendal"}));

  // "下一张壁纸" assigns the first library item.
  EXPECT_EQ(assigned(), "");
  ASSERT_TRUE(host.click(item, 1002));
  ASSERT_TRUE(assignment_changes_from(""));

  // Ctrl+Alt+N on the desktop: the next one.
  const std::string first = assigned();
  ASSERT_EQ(x.run("xdotool key ctrl+alt+n"), 0);
  EXPECT_TRUE(assignment_changes_from(first));

  // Another keyboard layout puts the letter on another key: the hotkey
  // follows it (once the engine has heard of the new layout).
  ASSERT_EQ(x.run("setxkbmap us dvorak"), 0);
  const std::string second = assigned();
  EXPECT_TRUE(kr::testing::wait_until(
      [&] {
        x.run("xdotool key ctrl+alt+n");
        return kr::testing::wait_until([&] { return assigned() != second; }, 1s);
      },
      30s));

  // A pause from the submenu shows in the menu as it opens next.
  ASSERT_TRUE(host.click(item, 3030));
  ASSERT_TRUE(kr::testing::wait_until(
      [&] {
        const auto now = host.open_menu(item);
        return now && (*now)[3].label == "继续播放（30 分钟后自动恢复）";
      },
      30s));

  // "退出 Korvendal" ends the engine, which leaves the bus.
  ASSERT_TRUE(host.click(item, 1005));
  EXPECT_EQ(engine.wait_exit(30s), 0);
  EXPECT_FALSE(host.item_text(item, "Id"));
}

TEST_F(TrayProcessFixture, AHotkeyTakenByAnotherClientIsLoggedAndTheOthersWork) {
  ASSERT_TRUE(ready()) << x.err() << bus.err();
  Display* other = XOpenDisplay(x.display().c_str());
  ASSERT_NE(other, nullptr);
  XGrabKey(other, XKeysymToKeycode(other, XK_n), ControlMask | Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other, False);

  // No tray host on this desktop: the engine warns and runs without a tray.
  kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"}, env);
  ASSERT_TRUE(engine_answers()) << engine.err();
  const auto has = [&](const std::string& line) {
    const auto lines = log_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(kr::testing::wait_until(
      [&] {
        return has(
            "[WARN] [kr_engine::platform::windows::engine] 注册全局快捷键 id=1 失败: BadAccess (attempt to "
            "access private resource denied)");
      },
      30s));
  EXPECT_TRUE(kr::testing::wait_until(
      [&] { return has("[WARN] [kr_engine::platform::windows::tray] 注册托盘图标失败"); }, 30s));

  // Ctrl+Alt+R still picks a wallpaper.
  ASSERT_EQ(x.run("xdotool key ctrl+alt+r"), 0);
  EXPECT_TRUE(assignment_changes_from(""));
  XCloseDisplay(other);
}

TEST_F(TrayProcessFixture, BusesThatTakeTheConnectionAndNeverAnswerHoldTheStartOnlyBriefly) {
  ASSERT_TRUE(x.ok()) << x.err();
  const test::SilentBus session(dir.path() + "/silent-session"), system(dir.path() + "/silent-system");
  ASSERT_TRUE(session.ok() && system.ok());
  env["DBUS_SESSION_BUS_ADDRESS"] = session.address();
  env["DBUS_SYSTEM_BUS_ADDRESS"] = system.address();
  const auto start = std::chrono::steady_clock::now();
  kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"}, env);
  ASSERT_TRUE(engine_answers()) << engine.err();
  // The control channel opens after the tray icon's attempt and the
  // session's: libdbus alone would have waited 25 s for each of their calls.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  const auto lines = log_lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[WARN] [kr_engine::platform::windows::tray] 注册托盘图标失败"),
            lines.end());
  // The first mount comes and registers the hotkeys: Ctrl+Alt+R picks one.
  EXPECT_TRUE(kr::testing::wait_until(
      [&] {
        x.run("xdotool key ctrl+alt+r");
        return kr::testing::wait_until([&] { return assigned() != ""; }, 1s);
      },
      30s));
}

}  // namespace
}  // namespace kr::engine
