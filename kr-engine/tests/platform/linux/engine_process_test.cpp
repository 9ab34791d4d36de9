// The real executable as the engine under a private X server, driven over
// the real control channel.
#include <gtest/gtest.h>
// Xlib after gtest: its None macro clashes with gtest's type list.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <signal.h>

#include <cstring>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "kr/core/json/json.hpp"
#include "kr/core/model/version.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "support/log_capture.hpp"
#include "support/platform/linux/screenshot.hpp"
#include "support/platform/linux/test_window.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using namespace std::chrono_literals;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Whether `done` comes to hold within the time a loaded machine may take.
bool eventually(const std::function<bool()>& done) { return kr::testing::wait_until(done, 60s); }

// The engine's surface windows on `display`, and whether each is still
// translucent (the fade-in sets an opacity and removes it at its end).
struct SurfaceWindows {
  int count = 0;
  int translucent = 0;
};
SurfaceWindows surface_windows(const std::string& display) {
  SurfaceWindows out;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return out;
  const Atom opacity = XInternAtom(d, "_NET_WM_WINDOW_OPACITY", False);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
  for (unsigned i = 0; i < n; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(d, children[i], &hint)) continue;
    if (std::string(hint.res_class) == "KorvendalSurfaceWindow") {
      ++out.count;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, children[i], opacity, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          items > 0) {
        ++out.translucent;
      }
      if (data) XFree(data);
    }
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  if (children) XFree(children);
  XCloseDisplay(d);
  return out;
}

struct EngineProcessFixture : ::testing::Test {
  EngineProcessFixture() {
    home = fs::path(dir.path());
    env = {{"DISPLAY", x.display()},
           {"XDG_RUNTIME_DIR", (home / "run").string()},
           {"XDG_DATA_HOME", (home / "data").string()},
           {"HOME", home.string()},
           {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/bus"}};
    socket = home / "run" / "korvendal" / "korvendal-engine.sock";
    data = home / "data" / "Korvendal";
  }
  // The engine answers between frames, and a frame of the software
  // rasteriser on a loaded machine can take seconds: the wait is the
  // server's own limit and more.
  kr::core::Result<json::Value> call(std::string_view method, json::Value params = {}) {
    return send_engine_request(method, std::move(params), 15s, socket);
  }
  json::Value status() {
    auto s = call("status");
    EXPECT_TRUE(s) << (s ? "" : s.error().message);
    return s ? *s : json::Value();
  }
  // For waits: an engine busy past its own reply limit (a mount, a save on a
  // loaded disk) answers nothing this time, which no awaited state matches;
  // the wait asks again.
  json::Value polled_status() {
    auto s = call("status");
    return s ? *s : json::Value();
  }
  json::Value config_file() {
    auto v = json::parse(read_all(data / "config.json"));
    EXPECT_TRUE(v);
    return v ? *v : json::Value();
  }
  static std::string text(const json::Value* v) { return v && v->if_string() ? *v->if_string() : "<none>"; }
  static std::optional<bool> flag(const json::Value* v) {
    return v && v->if_bool() ? std::optional<bool>(*v->if_bool()) : std::nullopt;
  }
  // The array member `key` of `v`; empty when it is missing (a failed call).
  static json::Array array(const json::Value& v, std::string_view key) {
    const json::Value* member = v.find(key);
    return member && member->if_array() ? *member->if_array() : json::Array{};
  }
  std::string first_assigned_wallpaper() {
    const json::Array assignments = array(config_file(), "assignments");
    return assignments.empty() ? "<none>" : text(assignments.front().find("wallpaperId"));
  }
  std::string first_monitor(std::string_view key) {
    const json::Array monitors = array(polled_status(), "monitors");
    return monitors.empty() ? "<none>" : text(monitors.front().find(key));
  }
  std::string first_state() { return first_monitor("state"); }
  // Waits until the first monitor shows `state`, asking for the next
  // wallpaper each time it shows another one when `rotate` is set. A status
  // that went unanswered shows nothing and asks for nothing; a "next" the
  // engine answered too late is still carried out, and the state it leads
  // to is asked about again.
  bool wait_for_state(const std::string& state, bool rotate) {
    return kr::testing::wait_until(
        [&] {
          const json::Array monitors = array(polled_status(), "monitors");
          if (monitors.empty()) return false;
          const std::string now = text(monitors.front().find("state"));
          if (now == state) return true;
          if (rotate && now != "未设置") (void)call("next");
          return false;
        },
        60s, 50ms);
  }
  // A small display of two 320x360 monitors, the one the engine is given.
  bool split_in_two(kr::testing::Xvfb& small) {
    if (!small.ok()) return false;
    env["DISPLAY"] = small.display();
    return small.run("xrandr --setmonitor left 320/85x360/95+0+0 screen >/dev/null") == 0 &&
           small.run("xrandr --setmonitor right 320/85x360/95+320+0 none >/dev/null") == 0;
  }
  bool engine_answers() {
    for (int i = 0; i < 200; ++i) {
      if (call("ping")) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  kr::testing::Xvfb x;
  kr::testing::TempDir dir;
  fs::path home, socket, data;
  std::map<std::string, std::string> env;
};

TEST_F(EngineProcessFixture, ARuntimeFolderPlantedAsALinkIsRefusedWithNothingChangedBehindIt) {
  // Someone who could write to the session's runtime folder put a link to a
  // folder anyone may write to where the engine keeps its lock and socket.
  const fs::path open_to_all = home / "open";
  fs::create_directories(open_to_all);
  fs::permissions(open_to_all, fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(home / "run");
  fs::create_directory_symlink(open_to_all, home / "run" / "korvendal");

  const auto engine = kr::testing::run_program({kr::testing::bin_path("korvendal"), "--engine"}, env);
  EXPECT_EQ(engine.exit_code, 1) << engine.err;
  EXPECT_NE(engine.err.find("创建单实例互斥量失败"), std::string::npos) << engine.err;
  EXPECT_EQ(fs::status(open_to_all).permissions(), fs::perms::all | fs::perms::sticky_bit)
      << "the target is not narrowed";
  EXPECT_TRUE(fs::is_empty(open_to_all)) << "no lock file or socket behind the link";
  EXPECT_TRUE(fs::is_symlink(home / "run" / "korvendal"));
}

TEST_F(EngineProcessFixture, ServesEveryMethodOverTheSocketAndStopsCleanly) {
  // Small monitors: each frame of a shader is cheap even on a loaded machine or
  // under the sanitizers, so the engine answers between frames in time.
  kr::testing::Xvfb small("640x360x24");
  ASSERT_TRUE(split_in_two(small));
  const std::string exe = kr::testing::bin_path("korvendal");
  kr::testing::ChildProgram engine({exe, "--engine"}, env);

  ASSERT_TRUE(engine_answers()) << "the engine never answered";
  const auto pong = call("ping");
  ASSERT_TRUE(pong) << pong.error().message;
  EXPECT_EQ(text(pong->find("version")), kr::core::program_version);

  // A second engine leaves at once with success; the first keeps serving.
  // The lock is never waited for, so one that stayed would not return at
  // all: the bound only has to stand above a start of the program under
  // the sanitizers on a loaded machine (9 s has been seen).
  const auto started = std::chrono::steady_clock::now();
  const auto second = kr::testing::run_program({exe, "--engine"}, env);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(call("ping"));

  // One monitor per RandR monitor; nothing assigned yet.
  json::Value s = status();
  const json::Array monitors = array(s, "monitors");
  ASSERT_EQ(monitors.size(), 2u);
  EXPECT_EQ(text(monitors[0].find("id")), "left");
  EXPECT_EQ(text(monitors[1].find("id")), "right");
  EXPECT_EQ(text(monitors[0].find("state")), "未设置");

  // "next" assigns the first library item to every monitor and mounts it.
  ASSERT_TRUE(call("next"));
  const json::Array assignments = array(config_file(), "assignments");
  ASSERT_EQ(assignments.size(), 1u);
  EXPECT_EQ(text(assignments[0].find("monitorId")), "*");
  const std::string first_id = text(assignments[0].find("wallpaperId"));
  // The answer comes before the mount; a status in the same turn still shows the old surfaces.
  EXPECT_TRUE(eventually([&] { return first_monitor("wallpaperId") == first_id; }));
  const json::Array mounted = array(status(), "monitors");
  ASSERT_EQ(mounted.size(), 2u);
  EXPECT_NE(text(mounted.front().find("state")), "未设置");

  ASSERT_TRUE(call("random"));
  EXPECT_NE(first_assigned_wallpaper(), first_id);
  // On to a wallpaper this engine draws (scenes only carry a state text).
  EXPECT_TRUE(wait_for_state("实时渲染中", true));

  // Pause for 30 minutes.
  json::Value pause = json::Value::object();
  pause["paused"] = true;
  pause["minutes"] = 30;
  auto paused = call("pause", pause);
  ASSERT_TRUE(paused) << paused.error().message;
  EXPECT_EQ(flag(paused->find("paused")), true);
  const json::Value* until = paused->find("pausedUntilMs");
  ASSERT_TRUE(until && until->as_u64());
  s = status();
  EXPECT_EQ(flag(s.find("paused")), true);
  ASSERT_TRUE(s.find("pausedUntilMs"));
  EXPECT_EQ(s.find("pausedUntilMs")->as_u64(), until->as_u64());
  const json::Array paused_monitors = array(s, "monitors");
  ASSERT_FALSE(paused_monitors.empty());
  EXPECT_EQ(text(paused_monitors.front().find("state")), "已暂停");

  const auto setting = [&](std::string_view key) {
    const json::Value cfg = config_file();
    const json::Value* settings = cfg.find("settings");
    return settings ? flag(settings->find(key)) : std::nullopt;
  };
  auto muted = call("mute");
  ASSERT_TRUE(muted) << muted.error().message;
  EXPECT_EQ(flag(muted->find("muted")), false) << "sound was off, so the toggle turns it on";
  EXPECT_EQ(setting("audio"), true);

  auto icons = call("toggle_icons");
  ASSERT_TRUE(icons) << icons.error().message;
  EXPECT_EQ(flag(icons->find("iconsHidden")), true);
  EXPECT_EQ(setting("hideDesktopIcons"), true);
  EXPECT_EQ(flag(status().find("iconsHidden")), true);

  json::Value look = json::Value::object();
  look["style"] = "solid";
  look["color"] = "#102030";
  ASSERT_TRUE(call("taskbar", look));
  EXPECT_EQ(read_all(data / "desktop-shell" / "taskbar"),
            "0x100000000 Shell_TrayWnd visible=0 rect=none accent=1,2,0xff302010,0 notified=0\n");

  ASSERT_TRUE(call("reload"));
  auto unknown = call("frobnicate");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "未知命令: frobnicate");
  ASSERT_TRUE(call("spectrum"));

  ASSERT_TRUE(call("shutdown"));
  EXPECT_EQ(engine.wait_exit(10s), 0);
  EXPECT_EQ(read_all(data / "desktop-shell" / "desktop-icons"), "visible\n") << "icons shown again";
  EXPECT_EQ(read_all(data / "desktop-shell" / "taskbar"),
            "0x100000000 Shell_TrayWnd visible=0 rect=none accent=0,0,0x00000000,0 notified=1\n")
      << "taskbar put back";

  const auto lines = test::untimed_lines(data / "logs" / "engine.log");
  const auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  const std::string engine_target = "[INFO] [kr_engine::platform::windows::engine] ";
  const std::string start_line =
      engine_target + "Korvendal 后台引擎启动 (v" + std::string(kr::core::program_version) + ")";
  EXPECT_TRUE(has(start_line));
  EXPECT_TRUE(has(engine_target + "开始重载壁纸配置与渲染管线"));
  EXPECT_TRUE(has(engine_target + "已为 2/2 台显示器挂载壁纸表面"));
  EXPECT_TRUE(has(engine_target + "收到 shutdown 指令，准备退出"));
  EXPECT_TRUE(has(engine_target + "Korvendal 后台引擎正在清理资源并退出"));
  EXPECT_TRUE(has(engine_target + "Korvendal 后台引擎已安全退出"));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), start_line), 1) << "the second engine wrote nothing";
}

// A fresh install's first wallpaper (the first built-in, a shader) on every
// monitor: neither black nor uniform, and moving.
TEST_F(EngineProcessFixture, FirstBuiltInShaderPlaysOnEveryMonitor) {
  kr::testing::Xvfb small("640x360x24");
  ASSERT_TRUE(split_in_two(small));
  kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"}, env);
  ASSERT_TRUE(engine_answers()) << "the engine never answered";
  ASSERT_TRUE(call("next"));
  ASSERT_TRUE(wait_for_state("实时渲染中", false)) << first_state();
  const json::Value now = status();
  ASSERT_EQ(array(now, "monitors").size(), 2u);
  for (const json::Value& m : array(now, "monitors")) EXPECT_EQ(text(m.find("state")), "实时渲染中");
  // Past the fade-in: both surface windows are opaque again.
  ASSERT_TRUE(eventually([&] {
    const SurfaceWindows w = surface_windows(small.display());
    return w.count == 2 && w.translucent == 0;
  })) << "the fade-in never ended";
  // One monitor's picture: the half of the display from `left_edge` on.
  const auto half = [&](int left_edge) { return test::screenshot(small.display(), left_edge, 0, 320, 360); };
  const auto left = half(0), right = half(320);
  for (const auto* shot : {&left, &right}) {
    EXPECT_GT(shot->mean, 8.0) << "black";
    EXPECT_GT(shot->variance, 20.0) << "uniform";
  }
  EXPECT_TRUE(eventually([&] { return test::changed_share(left, half(0)) > 0.02; })) << "the left picture stands still";
  EXPECT_TRUE(eventually([&] { return test::changed_share(right, half(320)) > 0.02; }))
      << "the right picture stands still";
  ASSERT_TRUE(call("shutdown"));
  EXPECT_EQ(engine.wait_exit(10s), 0);
  const auto lines = test::untimed_lines(data / "logs" / "engine.log");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[INFO] [kr_engine::platform::windows::engine] 已为 2/2 台显示器挂载壁纸表面"),
            lines.end());
}

// Under a 1 GB address-space limit the software rasteriser fits itself in:
// each start draws the shader (or reports a failure on the surface) and
// stops cleanly, never leaving a crash report.
TEST_F(EngineProcessFixture, AnAddressSpaceLimitNeverCrashesTheEngine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  kr::testing::Xvfb small("640x360x24");
  ASSERT_TRUE(small.ok());
  env["DISPLAY"] = small.display();
  const std::vector<std::string> argv = {"/bin/sh", "-c", "ulimit -v 1048576 && exec \"$0\" --engine",
                                         kr::testing::bin_path("korvendal")};
  for (int start = 0; start < 10; ++start) {
    SCOPED_TRACE(start);
    kr::testing::ChildProgram engine(argv, env);
    ASSERT_TRUE(engine_answers()) << "the engine never answered";
    if (start == 0) {
      ASSERT_TRUE(call("next"));  // a shader, kept for the later starts
    }
    EXPECT_TRUE(eventually([&] {
      const std::string state = first_state();
      return state != "未设置" && state != "<none>";
    })) << first_state();
    ASSERT_TRUE(call("shutdown"));
    EXPECT_EQ(engine.wait_exit(20s), 0);
  }
  std::error_code ec;
  EXPECT_TRUE(fs::is_empty(data / "crashes", ec)) << "a crash report was written";
}

// The screen going dark (the server's screen saver blanking it; DPMS where
// the server has it) pauses every surface and lighting it up again resumes.
TEST_F(EngineProcessFixture, DarkDisplayPausesEverySurface) {
  kr::testing::Xvfb small("640x360x24");
  ASSERT_TRUE(split_in_two(small));
  kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"}, env);
  ASSERT_TRUE(engine_answers()) << "the engine never answered";
  ASSERT_TRUE(call("next"));
  ASSERT_TRUE(wait_for_state("实时渲染中", true)) << first_state();
  const auto every_state = [&](const std::string& state) {
    const json::Array monitors = array(polled_status(), "monitors");
    return monitors.size() == 2 && std::all_of(monitors.begin(), monitors.end(),
                                               [&](const json::Value& m) { return text(m.find("state")) == state; });
  };
  ASSERT_EQ(small.run("xset s activate"), 0);
  EXPECT_TRUE(eventually([&] { return every_state("息屏暂停"); })) << first_state();
  ASSERT_EQ(small.run("xset s reset"), 0);
  EXPECT_TRUE(eventually([&] { return every_state("实时渲染中"); })) << first_state();
  ASSERT_TRUE(call("shutdown"));
  EXPECT_EQ(engine.wait_exit(10s), 0);
}

TEST_F(EngineProcessFixture, AFullScreenWindowPausesTheMonitorItCoversUntilItGoes) {
  kr::testing::Xvfb small("640x360x24");
  ASSERT_TRUE(split_in_two(small));
  kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"}, env);
  ASSERT_TRUE(engine_answers()) << "the engine never answered";
  ASSERT_TRUE(call("next"));
  ASSERT_TRUE(wait_for_state("实时渲染中", true)) << first_state();
  const auto states = [&] {
    std::vector<std::string> out;
    for (const json::Value& m : array(polled_status(), "monitors")) out.push_back(text(m.find("state")));
    return out;
  };
  using States = std::vector<std::string>;
  {
    // Another program goes full screen on the right monitor and comes to the front.
    test::TestWindow game(small.display(), 320, 0, 320, 360, "Game");
    ASSERT_TRUE(game.ok());
    game.set_state({"_NET_WM_STATE_FULLSCREEN"});
    game.make_active();
    EXPECT_TRUE(eventually([&] {
      return states() == States{"实时渲染中", "全屏应用暂停"};
    })) << fmt::format("{}", fmt::join(states(), ", "));
    EXPECT_EQ(text(status().find("policyNote")), "<none>") << "a full-screen pause has no note";
  }
  // The program ended: its window is gone, and so is the pause.
  EXPECT_TRUE(eventually([&] {
    return states() == States{"实时渲染中", "实时渲染中"};
  })) << fmt::format("{}", fmt::join(states(), ", "));
  ASSERT_TRUE(call("shutdown"));
  EXPECT_EQ(engine.wait_exit(10s), 0);
}

// A log-out, a terminal or a service manager stops the engine with a signal:
// each runs the full shutdown (icons shown, taskbar put back, socket gone,
// the exit line logged) and ends with success.
TEST_F(EngineProcessFixture, StopSignalsRunTheShutdownSequence) {
  ASSERT_TRUE(x.ok());
  const auto exit_line = "[INFO] [kr_engine::platform::windows::engine] Korvendal 后台引擎已安全退出";
  for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    kr::testing::ChildProgram engine({kr::testing::bin_path("korvendal"), "--engine"}, env);
    ASSERT_TRUE(engine_answers()) << "the engine never answered";
    // The toggle is saved, so the previous round left the icons hidden.
    auto icons = call("toggle_icons");
    ASSERT_TRUE(icons);
    if (flag(icons->find("iconsHidden")) != true) icons = call("toggle_icons");
    ASSERT_TRUE(icons);
    ASSERT_EQ(flag(icons->find("iconsHidden")), true);
    json::Value look = json::Value::object();
    look["style"] = "solid";
    ASSERT_TRUE(call("taskbar", look));
    const auto lines_before = test::untimed_lines(data / "logs" / "engine.log");
    const auto exits_before = std::count(lines_before.begin(), lines_before.end(), exit_line);

    ASSERT_EQ(::kill(engine.pid(), sig), 0);
    EXPECT_EQ(engine.wait_exit(20s), 0);
    EXPECT_EQ(read_all(data / "desktop-shell" / "desktop-icons"), "visible\n") << "icons shown again";
    EXPECT_EQ(read_all(data / "desktop-shell" / "taskbar"),
              "0x100000000 Shell_TrayWnd visible=0 rect=none accent=0,0,0x00000000,0 notified=1\n")
        << "taskbar put back";
    EXPECT_FALSE(fs::exists(socket)) << "the socket stayed behind";
    const auto lines = test::untimed_lines(data / "logs" / "engine.log");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), exit_line), exits_before + 1);
  }
}

}  // namespace
}  // namespace kr::engine
