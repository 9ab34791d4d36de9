// The system probes against the real facilities: /proc, a power-supply tree
// laid out as the kernel does, and windows on a private X server.
#include <gtest/gtest.h>
// Xlib after gtest: its None macro clashes with gtest's type list.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "kr/engine/desktop/monitors.hpp"
#include "kr/engine/policy/pause_policy.hpp"
#include "kr/engine/policy/probes.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "platform/linux/policy_system_linux.hpp"
#include "platform/linux/power_supply.hpp"
#include "platform/linux/procfs_probes.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_display.hpp"
#include "support/platform/linux/test_window.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Procfs, SnapshotHoldsThisProcessItsParentAndItsChildren) {
  kr::testing::ChildProgram child({"sleep", "30"});
  const auto child_pid = static_cast<std::uint32_t>(child.pid());
  // Until the child has started its program it runs ours.
  ProcessSnapshot snapshot;
  ASSERT_TRUE(kr::testing::wait_until(
      [&] {
        snapshot = linux_proc::read_process_snapshot();
        return snapshot.contains(child_pid) && snapshot[child_pid].name == "sleep";
      },
      20s));
  const auto before = linux_proc::process_table_walks();
  snapshot = linux_proc::read_process_snapshot();
  EXPECT_EQ(linux_proc::process_table_walks(), before + 1);
  const auto self = snapshot.find(static_cast<std::uint32_t>(::getpid()));
  ASSERT_NE(self, snapshot.end());
  EXPECT_EQ(self->second.name, own_process_name());
  EXPECT_EQ(self->second.name, "kr_engine_policy_probes_test");
  EXPECT_EQ(self->second.parent, static_cast<std::uint32_t>(::getppid()));
  const auto c = snapshot.find(static_cast<std::uint32_t>(child.pid()));
  ASSERT_NE(c, snapshot.end());
  EXPECT_EQ(c->second.name, "sleep");
  EXPECT_EQ(c->second.parent, static_cast<std::uint32_t>(::getpid()));
  // Our child's sound is ours; with another own name it is another program's.
  EXPECT_FALSE(other_process_playing({static_cast<std::uint32_t>(child.pid())}, snapshot, own_process_name(), 0));
  EXPECT_TRUE(other_process_playing({static_cast<std::uint32_t>(child.pid())}, snapshot, "korvendal", 0));

  EXPECT_EQ(linux_proc::read_process_image_path(static_cast<std::uint32_t>(child.pid())),
            fs::read_symlink(fs::path("/proc") / std::to_string(child.pid()) / "exe").string());
  EXPECT_FALSE(linux_proc::read_process_image_path(0));
  EXPECT_FALSE(linux_proc::read_process_image_path(0x7ffffff0u));
}

TEST(Procfs, AProcessWhoseFilesFailToReadIsLeftOut) {
  // A process that ends between the open and the read of its stat fails the
  // read; a directory in the place of the file fails it the same way.
  kr::testing::TempDir dir;
  const fs::path proc(dir.path());
  fs::create_directories(proc / "7" / "stat");
  fs::create_directories(proc / "8");
  std::ofstream(proc / "8" / "stat") << "8 (sleep) S 7 8 8 0 -1\n";
  fs::create_directories(proc / "8" / "cmdline");
  const ProcessSnapshot snapshot = linux_proc::read_process_snapshot(proc);
  EXPECT_FALSE(snapshot.contains(7));
  ASSERT_TRUE(snapshot.contains(8));
  EXPECT_EQ(snapshot.at(8).name, "sleep");
  EXPECT_EQ(snapshot.at(8).parent, 7u);
}

TEST(Procfs, CountersAndMemoryAreRead) {
  const auto a = linux_proc::read_system_times();
  ASSERT_TRUE(a);
  EXPECT_GE(a->kernel, a->idle) << "the kernel's share includes idle time";
  EXPECT_GT(a->user + a->kernel, 0u);
  // Some processor time of our own shows within a few busy moments.
  const std::uint64_t own = linux_proc::read_own_process_time();
  volatile std::uint64_t sink = 0;
  EXPECT_TRUE(kr::testing::wait_until(
      [&] {
        for (int i = 0; i < 2'000'000; ++i) sink = sink + static_cast<std::uint64_t>(i);
        return linux_proc::read_own_process_time() > own;
      },
      20s, 1ms));
  const auto b = linux_proc::read_system_times();
  ASSERT_TRUE(b);
  EXPECT_GE(b->user + b->kernel, a->user + a->kernel);
  const std::uint32_t memory = linux_proc::read_memory_load();
  EXPECT_GT(memory, 0u);
  EXPECT_LE(memory, 100u);
  // The process's first load reading has no previous one.
  EXPECT_EQ(system_load().cpu_percent, 0u);
  EXPECT_LE(system_load().cpu_percent, 100u);
}

struct PowerCase {
  const char* name;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> supplies;
  std::string profile;
  bool on_battery, saver;
  std::uint8_t percent;
};

TEST(PowerSupply, ReadsMainsBatteriesAndTheProfile) {
  using A = std::vector<std::pair<std::string, std::string>>;
  const A ac_on{{"type", "Mains"}, {"online", "1"}}, ac_off{{"type", "Mains"}, {"online", "0"}};
  const auto battery = [](std::string capacity, std::string status, std::string scope = "") {
    A a{{"type", "Battery"}, {"capacity", capacity}, {"status", status}};
    if (!scope.empty()) a.push_back({"scope", scope});
    return a;
  };
  const std::vector<PowerCase> cases{
      {"a desktop", {}, "", false, false, 255},
      {"charging laptop", {{"AC", ac_on}, {"BAT0", battery("40", "Charging")}}, "balanced", false, false, 40},
      {"unplugged laptop", {{"AC", ac_off}, {"BAT0", battery("15", "Discharging")}}, "", true, false, 15},
      {"no mains supply listed", {{"BAT0", battery("80", "Discharging")}}, "", true, false, 80},
      {"full, not discharging", {{"BAT0", battery("100", "Full")}}, "", false, false, 100},
      {"a mouse's battery", {{"hid-mouse", battery("5", "Discharging", "Device")}}, "", false, false, 255},
      {"two batteries",
       {{"AC", ac_off}, {"BAT0", battery("30", "Discharging")}, {"BAT1", battery("50", "Unknown")}},
       "",
       true,
       false,
       40},
      {"a USB port without a charger",
       {{"usb", A{{"type", "USB"}}}, {"BAT0", battery("70", "Discharging")}},
       "",
       true,
       false,
       70},
      {"unreadable capacity", {{"AC", ac_off}, {"BAT0", battery("n/a", "Discharging")}}, "", true, false, 255},
      {"power saver", {{"AC", ac_on}}, "low-power", false, true, 255},
  };
  for (const PowerCase& c : cases) {
    SCOPED_TRACE(c.name);
    kr::testing::TempDir dir;
    const fs::path root = fs::path(dir.path()) / "power_supply";
    fs::create_directories(root);
    for (const auto& [name, attrs] : c.supplies) {
      fs::create_directories(root / name);
      for (const auto& [key, value] : attrs) std::ofstream(root / name / key) << value << "\n";
    }
    const fs::path profile = fs::path(dir.path()) / "platform_profile";
    if (!c.profile.empty()) std::ofstream(profile) << c.profile << "\n";
    const PowerStatus s = linux_power::read_power_status(root, profile);
    EXPECT_EQ(s.on_battery, c.on_battery);
    EXPECT_EQ(s.battery_saver, c.saver);
    EXPECT_EQ(s.battery_percent, c.percent);
  }
  // This machine's own tree reads without failing.
  const PowerStatus here = linux_power::read_power_status();
  EXPECT_TRUE(here.battery_percent <= 100 || here.battery_percent == 255);
}

// Two monitors of 960x1080 side by side on a private X server, with the
// engine's connection and its display source.
struct WindowProbeFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(x.ok()) << x.err();
    ASSERT_EQ(x.run("xrandr --setmonitor left 960/254x1080/286+0+0 screen >/dev/null"), 0);
    ASSERT_EQ(x.run("xrandr --setmonitor right 960/254x1080/286+960+0 none >/dev/null"), 0);
    linux_x11::install_x_error_handler();
    connection.reset(XOpenDisplay(x.display().c_str()));
    ASSERT_TRUE(connection);
    dpy = connection.get();
    linux_x11::X11DisplaySource source(dpy);
    monitors = enumerate_monitors(source);
    ASSERT_EQ(monitors.size(), 2u);
  }
  // The reasons of a surface per monitor after one policy pass.
  std::vector<int> pass(kr::core::Settings settings = kr::core::default_config().settings) {
    EngineState state;
    kr::core::own_config(state.config).settings = settings;
    state.monitors = monitors;
    for (const MonitorInfo& m : monitors) {
      Surface s;
      s.monitor = m;
      state.surfaces.push_back(std::move(s));
    }
    evaluate_pause_policy(state, system, std::chrono::steady_clock::now());
    std::vector<int> r;
    for (const Surface& s : state.surfaces) r.push_back(s.pause);
    return r;
  }

  kr::testing::Xvfb x{"1920x1080x24"};
  linux_x11::DisplayPtr connection;
  Display* dpy = nullptr;
  std::vector<MonitorInfo> monitors;
  linux_policy::LinuxPolicySystem system{&dpy, nullptr};
};

TEST_F(WindowProbeFixture, AFullScreenWindowIsSeenOnItsMonitorOnly) {
  EXPECT_FALSE(system.foreground_window()) << "nothing is active yet";
  EXPECT_EQ(pass(), (std::vector<int>{255, 255}));

  test::TestWindow game(x.display(), 960, 0, 960, 1080, "Game");
  ASSERT_TRUE(game.ok());
  game.make_active();
  game.set_state({"_NET_WM_STATE_FULLSCREEN"});
  const auto front = system.foreground_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->class_name, "Game");
  EXPECT_EQ(front->title, "Test window");
  EXPECT_EQ(front->process_id, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(front->rect, (ScreenRect{960, 0, 960, 1080}));
  EXPECT_TRUE(front->visible);
  EXPECT_EQ(pass(), (std::vector<int>{255, 5}));
  auto everywhere = kr::core::default_config().settings;
  everywhere.pause_per_monitor = false;
  EXPECT_EQ(pass(everywhere), (std::vector<int>{5, 5}));

  // Minimised (hidden by the window manager's state) or unmapped: no cover.
  game.set_state({"_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_HIDDEN"});
  EXPECT_EQ(pass(), (std::vector<int>{255, 255}));
  game.set_state({"_NET_WM_STATE_FULLSCREEN"});
  game.hide();
  EXPECT_EQ(pass(), (std::vector<int>{255, 255}));
}

TEST_F(WindowProbeFixture, MaximisedWindowsAndTheRunningAppsList) {
  test::TestWindow editor(x.display(), 0, 0, 960, 1040, "Editor");
  test::TestWindow surface(x.display(), 960, 0, 960, 1080, "KorvendalSurfaceWindow");
  ASSERT_TRUE(editor.ok() && surface.ok());
  editor.set_state({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  surface.set_state({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
  EXPECT_EQ(collect_maximized_monitors(system.top_level_windows(), monitors), (std::set<std::string>{"left"}));
  auto settings = kr::core::default_config().settings;
  settings.pause_on_maximized = true;
  EXPECT_EQ(pass(settings), (std::vector<int>{6, 255}));
  editor.set_state({"_NET_WM_STATE_MAXIMIZED_VERT"});
  EXPECT_EQ(pass(settings), (std::vector<int>{255, 255})) << "maximised one way only";

  // Both windows belong to this test program: one entry, the first window's title.
  RunningAppCollector apps{{}, "korvendal", {}};
  for (const WindowFacts& w : system.top_level_windows()) collect_app_window_proc(w, apps, system);
  ASSERT_EQ(apps.apps.size(), 1u);
  EXPECT_EQ(apps.apps[0], (RunningApp{"kr_engine_policy_probes_test", "Test window"}));
}

// Under a real window manager: it reparents and frames the windows, keeps
// the client list and the active window, and makes a window full screen or
// maximised on the monitor it is on when the program asks.
TEST_F(WindowProbeFixture, WindowsAWindowManagerMadeFullScreenOrMaximised) {
  // The windows are there first: the window manager takes over the
  // windows it finds when it starts.
  test::TestWindow game(x.display(), 1100, 100, 400, 300, "Game");
  test::TestWindow editor(x.display(), 100, 100, 400, 300, "Editor");
  ASSERT_TRUE(game.ok() && editor.ok());
  kr::testing::TempDir home;
  kr::testing::ChildProgram wm({"openbox"}, {{"DISPLAY", x.display()}, {"HOME", home.path()}});
  // Both windows are managed once the window manager shows them in frames.
  ASSERT_TRUE(kr::testing::wait_until(
      [&] {
        const auto windows = system.top_level_windows();
        return std::count_if(windows.begin(), windows.end(),
                             [](const WindowFacts& w) { return w.visible && w.rect && w.rect->w > 400; }) == 2;
      },
      20s))
      << wm.err();

  auto settings = kr::core::default_config().settings;
  settings.pause_on_maximized = true;
  game.request_state("_NET_WM_STATE_FULLSCREEN");
  game.activate();
  EXPECT_TRUE(kr::testing::wait_until(
      [&] {
        return pass(settings) == std::vector<int>{255, 5};
      },
      20s))
      << "the full-screen game does not pause the right monitor";
  const auto front = system.foreground_window();
  ASSERT_TRUE(front);
  EXPECT_EQ(front->class_name, "Game");
  EXPECT_EQ(front->rect, (ScreenRect{960, 0, 960, 1080}));

  // The editor maximised behind it: its frame is part of its box.
  editor.request_state("_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ");
  EXPECT_TRUE(kr::testing::wait_until(
      [&] {
        return pass(settings) == std::vector<int>{6, 5};
      },
      20s))
      << "the maximised editor does not pause the left monitor";
  settings.pause_on_maximized = false;
  EXPECT_EQ(pass(settings), (std::vector<int>{255, 5}));
}

}  // namespace
}  // namespace kr::engine
