// The portable halves of the window and process probes: the shell classes,
// maximised windows per monitor, the own program tree, the running-apps
// list and the system load meter.
#include "kr/engine/policy/probes.hpp"

#include <gtest/gtest.h>

namespace kr::engine {
namespace {

// The rejected names each differ in one way: letter case, a trailing space, nothing at all, a mere
// prefix of one of our own classes, and an unrelated program. A looser match would stop real
// windows from pausing the wallpaper.
TEST(ShellClasses, AreMatchedExactly) {
  for (const char* c : {"Progman", "WorkerW", "Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Windows.UI.Core.CoreWindow",
                        "KorvendalHiddenWindow", "KorvendalSurfaceWindow"}) {
    EXPECT_TRUE(is_shell_or_own_window_class(c)) << c;
  }
  for (const char* c : {"progman", "Progman ", "", "KorvendalSurface", "Firefox"}) {
    EXPECT_FALSE(is_shell_or_own_window_class(c)) << c;
  }
}

// A window counts for the monitor that holds the largest part of it. The straddling one spans x =
// 1800 to 3080, with 120 columns on A and 1160 on B, so only B is reported.
TEST(MaximizedMonitors, TakeTheMonitorHoldingMostOfEachCountingWindow) {
  const std::vector<MonitorInfo> monitors{{"A", "A", 0, 0, 1920, 1080}, {"B", "B", 1920, 0, 1280, 1024}};
  const auto maximized = [](ScreenRect r, std::string cls = "code") {
    WindowFacts w;
    w.visible = w.maximized = true;
    w.class_name = std::move(cls);
    w.rect = r;
    return w;
  };
  // Still flagged as maximised and still sized like A, so only the minimized flag can exclude it.
  // The window at x = 5000 passes every flag but touches no monitor.
  WindowFacts hidden = maximized({0, 0, 1920, 1080});
  hidden.minimized = true;
  WindowFacts not_max = maximized({0, 0, 1920, 1080});
  not_max.maximized = false;
  EXPECT_TRUE(collect_maximized_monitors(
                  {hidden, not_max, maximized({0, 0, 1920, 1080}, "WorkerW"), maximized({5000, 0, 100, 100})}, monitors)
                  .empty());
  // Straddling the edge: the larger part decides.
  EXPECT_EQ(collect_maximized_monitors({maximized({1800, 0, 1280, 1024})}, monitors), (std::set<std::string>{"B"}));
  EXPECT_EQ(collect_maximized_monitors({maximized({0, 0, 1920, 1080}), maximized({1920, 0, 1280, 1024})}, monitors),
            (std::set<std::string>{"A", "B"}));
}

TEST(OtherProcessPlaying, OwnsSevenGenerationsBelowTheOwnProgram) {
  // 10 runs the program; 11..19 each the child of the one before.
  ProcessSnapshot snapshot{{10, {"korvendal", 1}}, {1, {"init", 0}}};
  // Id 17 is seven generations below 10 and still ours, while 18 is one too far. In a list, a
  // single foreign id is enough for the answer to be true.
  for (std::uint32_t id = 11; id <= 19; ++id) snapshot[id] = {"child", id - 1};
  EXPECT_FALSE(other_process_playing({10, 11, 17}, snapshot, "korvendal", 2));
  EXPECT_TRUE(other_process_playing({11, 18}, snapshot, "korvendal", 2)) << "eight generations";
  // Id 18 is too deep for the parent walk, so this passes only because the current process id is
  // compared as well.
  EXPECT_FALSE(other_process_playing({18}, snapshot, "korvendal", 18)) << "this process";
  EXPECT_TRUE(other_process_playing({11}, snapshot, "", 2)) << "no own name: nothing is ours";
  EXPECT_TRUE(other_process_playing({11}, {}, "korvendal", 2)) << "no snapshot";
  EXPECT_TRUE(other_process_playing({5}, snapshot, "korvendal", 2)) << "unknown id";
  EXPECT_FALSE(other_process_playing({}, snapshot, "korvendal", 2));
}

// Image paths by process id for the running-apps list.
struct PathSystem final : QuietPolicySystem {
  std::map<std::uint32_t, std::string> paths;
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    const auto it = paths.find(pid);
    return it == paths.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
};

// A window that is skipped must not use up its program's entry: firefox is first seen through an
// owned, a hidden and an untitled window, and is still listed by the fourth. Explorer and our own
// program are left out, as is a process without a path.
TEST(RunningApps, OneEntryPerProgramFromItsFirstTitledTopLevelWindow) {
  PathSystem system;
  system.paths = {{1, "/usr/bin/Code.EXE"},
                  {2, "C:\\Windows\\Explorer.EXE"},
                  {3, "/opt/korvendal/korvendal"},
                  {4, "/usr/lib/firefox/firefox"}};
  const auto win = [](std::uint32_t pid, std::string title) {
    WindowFacts w;
    w.visible = true;
    w.process_id = pid;
    w.title = std::move(title);
    return w;
  };
  WindowFacts owned = win(4, "dialog");
  owned.has_owner = true;
  WindowFacts hidden = win(4, "hidden");
  hidden.visible = false;
  RunningAppCollector collector{{}, "korvendal", {}};
  const std::string long_title = std::string(50, 'x') + std::string(50, 'y');
  for (const WindowFacts& w : {win(1, "first"), win(1, "second"), win(2, "Files"), win(3, "Korvendal"), owned, hidden,
                               win(4, ""), win(9, "no path"), win(4, long_title)}) {
    // The collector carries what it has found from one window to the next, so the order of the
    // list decides that "first" wins over "second".
    collect_app_window_proc(w, collector, system);
  }
  EXPECT_EQ(collector.apps,
            (std::vector<RunningApp>{{"Code.EXE", "first"}, {"firefox", std::string(50, 'x') + std::string(30, 'y')}}));
  // Titles are cut by characters, not bytes.
  RunningAppCollector wide{{}, "korvendal", {}};
  // Each character takes three bytes in UTF-8. Cutting 90 of them to 80 characters leaves 240
  // bytes; a cut at 80 bytes would split a character.
  std::string chinese;
  for (int i = 0; i < 90; ++i) chinese += "字";
  collect_app_window_proc(win(1, chinese), wide, system);
  ASSERT_EQ(wide.apps.size(), 1u);
  EXPECT_EQ(wide.apps[0].title.size(), 80u * 3);
}

// The counters are given as idle, kernel and user, with idle contained in kernel. The second
// number of the result is the given percentage limited to 100, so 140 comes back as 100.
TEST(SystemLoad, ReportsTheBusyShareSinceTheLastCall) {
  SystemLoadMeter meter;
  EXPECT_EQ(meter.system_load(CpuTimes{100, 300, 200}, 40, 10), (SystemLoad{0, 40})) << "first call";
  // kernel + user grew by 1000, idle by 250: 75 % busy.
  EXPECT_EQ(meter.system_load(CpuTimes{350, 800, 700}, 140, 10), (SystemLoad{75, 100}));
  EXPECT_EQ(meter.system_load(CpuTimes{352, 803, 702}, 50, 10), (SystemLoad{75, 50})) << "too soon: the last value";
  EXPECT_EQ(meter.system_load(CpuTimes{400, 803, 702}, 50, 10), (SystemLoad{75, 50}))
      << "idle ahead of the total: still too soon";
  // Idle grew by more than kernel and user together, whichever earlier reading is the base, so the
  // share is held at 0 instead of going negative.
  EXPECT_EQ(meter.system_load(CpuTimes{1400, 1300, 1202}, 50, 10), (SystemLoad{0, 50})) << "all idle";
  EXPECT_EQ(meter.system_load(std::nullopt, 60, 10), (SystemLoad{0, 60})) << "unreadable";
  // Measured from the reading before the unreadable one: the total grew by 200 and idle by
  // nothing, hence 100 %.
  EXPECT_EQ(meter.system_load(CpuTimes{1400, 1400, 1302}, 50, 10), (SystemLoad{100, 50})) << "the sample was kept";
}

}  // namespace
}  // namespace kr::engine
