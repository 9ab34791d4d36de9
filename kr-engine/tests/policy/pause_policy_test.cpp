// The pause policy over a scripted system and clock: reasons per monitor,
// the notes, the CPU hysteresis, muting for other programs' sound, the
// players' calls, the frame-rate cap and which samples a pass takes.
#include "kr/engine/policy/pause_policy.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using kr::core::AppRule;
using kr::core::AppRuleAction;
using kr::core::AppRuleCondition;
using kr::core::BatteryMode;
using kr::core::Settings;
using Calls = std::vector<std::string>;

// Stands for the engine's own process. FakeSystem reports it as the current process id, and the
// sound test uses it to show that a stream from this id never mutes.
constexpr std::uint32_t self_pid = 500;

// A system whose answers the test sets, counting what the pass asks.
struct FakeSystem final : PolicySystem {
  std::vector<AudioSession> sessions;
  bool audio_fails = false;
  // Empty means the processor counters cannot be read, which is also the state a new world starts
  // in until cpu_load fills it.
  std::optional<CpuTimes> times;
  std::uint64_t own = 0;
  bool busy = false;
  PowerStatus power;
  std::optional<WindowFacts> foreground;
  std::vector<WindowFacts> windows;
  bool remote = false;
  ProcessSnapshot processes;
  std::map<std::uint32_t, std::string> paths;
  // Calls per sampling method. Some tests compare the whole map, so a method that is not counted
  // here, such as power_status, may be called freely without breaking them. Reading a missing key
  // with operator[] inserts a zero entry, which would also upset such a comparison.
  std::map<std::string, int> asked;
  // Kept apart from `asked`, so that a pass which only rests the meters still compares equal to an
  // empty map.
  int rests = 0;

  kr::core::Result<std::vector<AudioSession>> audio_sessions() override {
    ++asked["audio"];
    // The failure hides `sessions` even when the test has filled it, so a loud session can be set
    // up and still go unheard.
    if (audio_fails) return kr::core::fail("E_FAIL");
    return sessions;
  }
  void rest_audio_sessions() override { ++rests; }
  std::optional<CpuTimes> system_times() override {
    ++asked["times"];
    return times;
  }
  std::uint64_t own_process_time() override { return own; }
  bool notification_busy() override {
    ++asked["busy"];
    return busy;
  }
  PowerStatus power_status() override { return power; }
  std::optional<WindowFacts> foreground_window() override {
    ++asked["foreground"];
    return foreground;
  }
  std::vector<WindowFacts> top_level_windows() override {
    ++asked["windows"];
    return windows;
  }
  bool remote_session() override {
    ++asked["remote"];
    return remote;
  }
  ProcessSnapshot process_snapshot() override {
    ++asked["snapshot"];
    return processes;
  }
  std::optional<std::string> process_image_path(std::uint32_t pid) override {
    ++asked["path"];
    // An id without an entry gives no path; a test that wants the foreground window to belong to a
    // program has to fill `paths` for that window's process id.
    const auto it = paths.find(pid);
    if (it == paths.end()) return std::nullopt;
    return it->second;
  }
  std::uint32_t current_process_id() override { return self_pid; }
};

// Records its calls; can be made to fail them.
struct FakePlayer final : PolicyPlayer {
  Calls calls;
  bool fail = false;
  // The call is stored before the failure is returned, so a test can count failed attempts and see
  // whether the policy repeats them.
  kr::core::Result<void> record(std::string call) {
    calls.push_back(std::move(call));
    if (fail) return kr::core::fail("MF_E_SHUTDOWN");
    return {};
  }
  kr::core::Result<void> pause() override { return record("pause"); }
  kr::core::Result<void> play() override { return record("play"); }
  kr::core::Result<void> set_muted(bool muted) override { return record(muted ? "mute" : "unmute"); }
};

// Builds a visible, ordinary window of process 42. The process id is fixed, so `paths[42]` names
// the program behind every window made here. The remaining flags keep their defaults, and a test
// sets minimized, cloaked or maximized afterwards.
WindowFacts window(ScreenRect rect, std::string class_name = "firefox") {
  WindowFacts w;
  w.visible = true;
  w.class_name = std::move(class_name);
  w.rect = rect;
  w.process_id = 42;
  return w;
}

// Left, top, width and height, matching the two monitors that PolicyWorld lists. The monitors
// touch at x = 1920, so a window made from one of these rectangles covers exactly one of them.
constexpr ScreenRect monitor_a{0, 0, 1920, 1080};
constexpr ScreenRect monitor_b{1920, 0, 1920, 1080};

// The defaults describe an enabled rule for a program in front; running-program rules name their
// condition. Each rule gets the same id "r", so no test here can tell rules apart by id.
AppRule rule(std::string process, AppRuleAction action, AppRuleCondition condition = AppRuleCondition::foreground,
             bool enabled = true) {
  return {"r", std::move(process), condition, action, enabled};
}

// Two monitors, A (primary) and B to its right, one surface each.
struct PolicyWorld {
  // Each surface copies its monitor, and the policy finds a surface's reason through that
  // monitor's id. The log capture is shared by the whole process, so creating another world inside
  // a test also drops the lines gathered so far.
  PolicyWorld() {
    state.config = std::make_shared<kr::core::Config>(kr::core::default_config());
    state.monitors = {{"A", "A", 0, 0, 1920, 1080, 60, true}, {"B", "B", 1920, 0, 1920, 1080, 60, false}};
    for (const MonitorInfo& m : state.monitors) {
      Surface s;
      s.monitor = m;
      state.surfaces.push_back(std::move(s));
    }
    state.own_process_name = "korvendal";
    test::LogCapture::instance().clear();
  }
  // Gives a reference for changing the settings in place; the next pass sees the change because it
  // reads the same state.
  Settings& settings() { return kr::core::own_config(state.config).settings; }
  // Time moves before the evaluation, so the argument is the gap since the previous pass. With the
  // default, the first pass runs at 1 s and the tenth at 10 s, which the timed CPU tests count on.
  void pass(std::chrono::milliseconds later = 1000ms) {
    now += later;
    evaluate_pause_policy(state, system, now);
  }
  std::vector<int> reasons() const {
    std::vector<int> r;
    for (const Surface& s : state.surfaces) r.push_back(s.pause);
    return r;
  }
  // A video surface on each monitor, both showing the player "v".
  std::shared_ptr<FakePlayer> add_player(bool sound_on) {
    // The caller keeps a share of the fake, so its recorded calls stay readable while the engine
    // state drives it through `control`. Since both surfaces show the same key, whether the player
    // rests depends on the two of them together.
    auto player = std::make_shared<FakePlayer>();
    VideoPlayer status;
    status.sound_on = sound_on;
    status.control = player;
    state.players.emplace_back("v", std::move(status));
    for (Surface& s : state.surfaces) {
      s.content.kind = SurfaceContent::Kind::Video;
      s.content.player_key = "v";
    }
    return player;
  }
  // Counters where other programs kept the processor `load` percent busy
  // since the previous reading (1000 ticks a second).
  void cpu_load(double load) {
    CpuTimes t = system.times.value_or(CpuTimes{});
    // Kernel time includes idle time, so kernel plus user grows by 1000 a call whatever the load.
    // For 90, user grows by 900 and both kernel and idle by 100: 1000 total less 100 idle leaves
    // 900 busy, or 90 %.
    const auto busy = static_cast<std::uint64_t>(load * 10);
    t.user += busy;
    t.kernel += 1000 - busy;
    t.idle += 1000 - busy;
    system.times = t;
  }
  std::vector<std::string> log() const { return test::LogCapture::instance().lines(); }

  EngineState state;
  FakeSystem system;
  // Only pass() moves this clock, so holds and delays are exact to the millisecond and no test has
  // to wait.
  std::chrono::steady_clock::time_point now{};
};

struct PolicyFixture : ::testing::Test, PolicyWorld {};

// One row of the precedence table. The setup is followed by a single pass, so rows can only cover
// reasons that take effect at once; the CPU reason needs several seconds of readings and has its
// own tests.
struct ReasonCase {
  const char* name;
  std::function<void(Settings&, FakeSystem&, EngineState&)> setup;
  std::vector<int> reasons;  // monitors A and B
  std::optional<std::string> note;
};

// A surface's pause value is the code of the reason that won, and 255 means that it runs. Rows
// that set several conditions at once show which one wins; the expected note shows whether the
// winning reason explains itself to the user.
TEST_F(PolicyFixture, ReasonsAndNotesFollowTheirOrderOfPrecedence) {
  const auto on_battery = [](FakeSystem& sys, std::uint8_t percent) {
    sys.power.on_battery = true;
    sys.power.battery_percent = percent;
  };
  const std::vector<ReasonCase> cases{
      {"nothing", [](auto&, auto&, auto&) {}, {255, 255}, {}},
      {"manual pause outranks all",
       [](auto&, auto& sys, auto& s) {
         // Three reasons hold at once: manual pause (0), lock (1) and remote session (7). Only the
         // first may show.
         s.flags.pause.manual_paused = s.flags.session_locked = true;
         sys.remote = true;
       },
       {0, 0},
       {}},
      {"lock outranks display off",
       [](auto&, auto&, auto& s) { s.flags.session_locked = s.flags.display_off = true; },
       {1, 1},
       {}},
      {"display off", [](auto&, auto&, auto& s) { s.flags.display_off = true; }, {2, 2}, {}},
      {"remote session", [](auto&, auto& sys, auto&) { sys.remote = true; }, {7, 7}, {}},
      {"remote session not paused when off",
       [](auto& st, auto& sys, auto&) {
         sys.remote = true;
         st.pause_on_remote_session = false;
       },
       {255, 255},
       {}},
      {"battery saver", [](auto&, auto& sys, auto&) { sys.power.battery_saver = true; }, {4, 4}, {}},
      {"battery pause outranks low battery",
       [&](auto& st, auto& sys, auto&) {
         // 10 % alone would give reason 9 with a note, as the next row shows. Here the battery
         // mode decides first, so the result is 3 and no note appears.
         st.battery = BatteryMode::pause;
         on_battery(sys, 10);
       },
       {3, 3},
       {}},
      {"low battery",
       [&](auto&, auto& sys, auto&) { on_battery(sys, 10); },
       {9, 9},
       "电量仅剩 10%，壁纸已暂停省电，接上电源后自动恢复"},
      {"low-battery threshold 1 acts as 5",
       [&](auto& st, auto& sys, auto&) {
         // The setting is raised to 5 and the comparison includes the limit itself, so a charge of
         // exactly 5 % pauses. Taken literally, a threshold of 1 would let 5 % run.
         st.low_battery_pause_percent = 1;
         on_battery(sys, 5);
       },
       {9, 9},
       "电量仅剩 5%，壁纸已暂停省电，接上电源后自动恢复"},
      {"6 % is above a threshold of 1",
       [&](auto& st, auto& sys, auto&) {
         // The other side of the same limit: 6 is above the raised threshold of 5, so the surfaces
         // run.
         st.low_battery_pause_percent = 1;
         on_battery(sys, 6);
       },
       {255, 255},
       {}},
      {"low-battery threshold 100 acts as 95",
       [&](auto& st, auto& sys, auto&) {
         // Without the upper limit of 95, a charge of 96 % would count as low and pause the
         // wallpaper on a nearly full battery.
         st.low_battery_pause_percent = 100;
         on_battery(sys, 96);
       },
       {255, 255},
       {}},
      {"0 turns the low-battery pause off",
       [&](auto& st, auto& sys, auto&) {
         // Zero has to be handled before the threshold is raised to its minimum. If it became 5
         // like other small values, the 1 % charge here would pause.
         st.low_battery_pause_percent = 0;
         on_battery(sys, 1);
       },
       {255, 255},
       {}},
      {"an unknown charge never counts as low", [&](auto&, auto& sys, auto&) { on_battery(sys, 255); }, {255, 255}, {}},
      {"low battery on mains power is no reason",
       [](auto&, auto& sys, auto&) { sys.power.battery_percent = 3; },
       {255, 255},
       {}},
      {"full screen pauses its monitor only",
       [](auto&, auto& sys, auto&) { sys.foreground = window(monitor_b); },
       {255, 5},
       {}},
      {"full screen pauses everywhere without per-monitor pausing",
       [](auto& st, auto& sys, auto&) {
         // The window covers B alone, yet A gets the reason too, because one covered monitor now
         // counts for all of them.
         st.pause_per_monitor = false;
         sys.foreground = window(monitor_b);
       },
       {5, 5},
       {}},
      {"a window larger than the monitor covers it",
       [](auto&, auto& sys, auto&) {
         // The window runs 8 pixels past each edge, to x = 1928 and y = 1088, so it contains A
         // entirely. It also reaches 8 pixels into B, and that overlap must not count as covering
         // B.
         sys.foreground = window({-8, -8, 1936, 1096});
       },
       {5, 255},
       {}},
      {"a window one pixel short does not",
       [](auto&, auto& sys, auto&) {
         // The bottom edge lies at 1079 and the monitor's at 1080, so there is no tolerance for a
         // window that is slightly too small.
         sys.foreground = window({0, 0, 1920, 1079});
       },
       {255, 255},
       {}},
      {"the shell's and our own windows never cover",
       [](auto&, auto& sys, auto&) { sys.foreground = window(monitor_a, "KorvendalSurfaceWindow"); },
       {255, 255},
       {}},
      {"class names are compared exactly",
       [](auto&, auto& sys, auto&) { sys.foreground = window(monitor_a, "progman"); },
       {5, 255},
       {}},
      {"a minimised foreground window does not cover",
       [](auto&, auto& sys, auto&) {
         // The rectangle still covers A; the minimized flag alone has to rule the window out.
         sys.foreground = window(monitor_a);
         sys.foreground->minimized = true;
       },
       {255, 255},
       {}},
      {"nor one on another desktop",
       [](auto&, auto& sys, auto&) {
         sys.foreground = window(monitor_a);
         sys.foreground->cloaked = true;
       },
       {255, 255},
       {}},
      {"full-screen pausing off",
       [](auto& st, auto& sys, auto&) {
         st.pause_on_fullscreen = false;
         sys.foreground = window(monitor_a);
       },
       {255, 255},
       {}},
      {"presentation mode with nothing covered pauses all",
       [](auto&, auto& sys, auto&) { sys.busy = true; },
       {5, 5},
       {}},
      {"full screen on battery is reason 5",
       [&](auto& st, auto& sys, auto&) {
         // Turning off the low-battery pause keeps reason 9 out of the row, so 50 % on battery
         // leaves full screen as the one reason that applies.
         st.pause_per_monitor = false;
         st.low_battery_pause_percent = 0;
         sys.foreground = window(monitor_a);
         on_battery(sys, 50);
       },
       {5, 5},
       {}},
      {"maximised window",
       [](auto& st, auto& sys, auto&) {
         // The maximised window is only 1000 pixels high and so covers no monitor; its flag is
         // what gives reason 6. The second window fills B but is neither maximised nor in front,
         // so B runs.
         st.pause_on_maximized = true;
         WindowFacts w = window({0, 20, 1920, 1000});
         w.maximized = true;
         sys.windows = {w, window(monitor_b)};
       },
       {6, 255},
       {}},
      {"full screen outranks maximised on its monitor",
       [](auto& st, auto& sys, auto&) {
         // The same window is both maximised and in front at full size, so reasons 6 and 5 both
         // hold for A and the full-screen one is kept.
         st.pause_on_maximized = true;
         WindowFacts w = window(monitor_a);
         w.maximized = true;
         sys.windows = {w};
         sys.foreground = w;
       },
       {5, 255},
       {}},
      {"keepRunning disables full screen and maximised",
       [](auto& st, auto& sys, auto&) {
         st.pause_on_maximized = true;
         // The rule says "obs64.exe" while the snapshot holds "obs64": the extension does not
         // matter when names are compared.
         st.app_rules = {rule("obs64.exe", AppRuleAction::keepRunning, AppRuleCondition::running)};
         sys.processes = {{7, {"obs64", 1}}};
         WindowFacts w = window(monitor_b);
         w.maximized = true;
         sys.windows = {w};
         sys.foreground = window(monitor_a);
         // Added so that the row also proves keepRunning stops the presentation-mode pause, which
         // would otherwise give both monitors reason 5.
         sys.busy = true;
       },
       {255, 255},
       {}},
      {"keepRunning leaves low battery",
       [&](auto& st, auto& sys, auto&) {
         // keepRunning lifts the pauses that come from other windows and programs, but not the one
         // that protects the battery.
         st.app_rules = {rule("obs64", AppRuleAction::keepRunning, AppRuleCondition::running)};
         sys.processes = {{7, {"obs64", 1}}};
         on_battery(sys, 10);
       },
       {9, 9},
       "电量仅剩 10%，壁纸已暂停省电，接上电源后自动恢复"},
      {"a pause rule wins over keepRunning",
       [](auto& st, auto& sys, auto&) {
         // The rule " Game.EXE " matches the path's last part "game.exe", so outer spaces and
         // letter case are ignored. The note shows the trimmed name in the rule's own spelling,
         // not the one found on disk.
         st.app_rules = {rule("obs64", AppRuleAction::keepRunning, AppRuleCondition::running),
                         rule(" Game.EXE ", AppRuleAction::pause)};
         sys.processes = {{7, {"obs64", 1}}};
         sys.foreground = window({0, 0, 800, 600});
         sys.paths[42] = "/opt/games/game.exe";
       },
       {8, 8},
       "检测到 Game.EXE，已按应用规则暂停"},
      {"a foreground rule needs the program in front",
       [](auto& st, auto& sys, auto&) {
         st.app_rules = {rule("game", AppRuleAction::pause)};
         // The snapshot calls process 42 "game", but the image path of the window in front ends in
         // "editor". A foreground rule goes by that path, so a matching name among the running
         // processes is not enough.
         sys.processes = {{42, {"game", 1}}};
         sys.foreground = window({0, 0, 800, 600});
         sys.paths[42] = "/usr/bin/editor";
       },
       {255, 255},
       {}},
      {"disabled and nameless rules are skipped",
       [](auto& st, auto& sys, auto&) {
         // The first rule would match the running "game" but is disabled. The second has nothing
         // left once spaces and quotes are stripped, and must not match every program. The third
         // is therefore the one that pauses, and the note names "editor".
         st.app_rules = {rule("game", AppRuleAction::pause, AppRuleCondition::running, false),
                         rule(" \"\" ", AppRuleAction::pause, AppRuleCondition::running),
                         rule("editor", AppRuleAction::pause, AppRuleCondition::running)};
         sys.processes = {{42, {"game", 1}}, {43, {"editor", 1}}};
       },
       {8, 8},
       "检测到 editor，已按应用规则暂停"},
      {"a mute rule's note shows without a global reason",
       [](auto& st, auto& sys, auto&) {
         // keepRunning is there to suppress the full-screen pause on A, which leaves the mute as
         // the only thing to report.
         st.app_rules = {rule("obs64", AppRuleAction::keepRunning, AppRuleCondition::running),
                         rule("spotify", AppRuleAction::mute, AppRuleCondition::running)};
         sys.processes = {{7, {"obs64", 1}}, {8, {"spotify", 1}}};
         sys.foreground = window(monitor_a);
       },
       {255, 255},
       "检测到 spotify，已按应用规则静音"},
      {"and not under one",
       [](auto& st, auto& sys, auto&) {
         // The rule still matches, but the remote session gives every monitor a reason, and that
         // reason's empty note takes the place of the mute note.
         st.app_rules = {rule("spotify", AppRuleAction::mute, AppRuleCondition::running)};
         sys.processes = {{8, {"spotify", 1}}};
         sys.remote = true;
       },
       {7, 7},
       {}},
  };
  for (const ReasonCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new world for each row keeps flags, settings and timers from leaking into the next one;
    // the fixture's own members stay unused here.
    PolicyWorld f;
    c.setup(f.settings(), f.system, f.state);
    f.pass();
    EXPECT_EQ(f.reasons(), c.reasons);
    EXPECT_EQ(f.state.policy_note, c.note);
  }
}

// Reasons are looked up by monitor id. A surface whose id is not in the list finds none and gets
// 255, even while the display is off for everyone else.
TEST_F(PolicyFixture, SurfacesOfMonitorsNoLongerListedRun) {
  state.flags.display_off = true;
  state.surfaces[1].monitor.id = "gone";
  pass();
  EXPECT_EQ(reasons(), (std::vector<int>{2, 255}));
}

// At one pass a second the first load value exists at 2 s. The run of 90 % would pause at 10 s,
// but that pass reads 84 and clears the timer. High load starts again at 11 s and pauses at 19 s,
// eight seconds later.
TEST_F(PolicyFixture, HighCpuLoadPausesAfterEightSecondsAndResumesFifteenSecondsBelowTheMargin) {
  settings().pause_on_high_cpu = true;
  settings().high_cpu_threshold = 85;
  struct Step {
    std::optional<double> load;  // none: the counters cannot be read
    bool high;
  };
  // One pass a second; the first reading gives no value.
  const std::vector<Step> steps{
      {90, false},
      {90, false},
      {90, false},
      {90, false},
      {90, false},
      {90, false},
      {90, false},
      {90, false},
      {90, false},
      {84, false},  // the dip restarts the timer
      {90, false},
      {90, false},
      {90, false},
      {90, false},
      {},
      {90, false},
      {90, false},
      {90, false},
      {90, true},  // 8 s after the condition began: the unreadable pass did not
                   // break it
      {80, true},
      {75, true},
      {70, true},  // 70 is not below 85 - 15
  };
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    // Saved because the unreadable step empties the counters. Without putting them back, cpu_load
    // would start again from zero and the next reading would lie behind the sample the policy
    // holds.
    const auto counters = system.times;
    if (step.load) {
      cpu_load(*step.load);
    } else {
      system.times.reset();
    }
    pass();
    EXPECT_EQ(state.policy.cpu_high, step.high);
    if (!step.load) system.times = counters;
  }
  EXPECT_EQ(reasons(), (std::vector<int>{10, 10}));
  EXPECT_EQ(state.policy_note, "其他程序正占用大量 CPU，壁纸已暂停让出性能，负载回落后自动恢复");
  // Load first drops below 70 at 23 s. These fifteen passes end at 37 s, only 14 s later, so the
  // pause still holds; the next pass, at 38 s, completes the fifteen seconds and lifts it.
  for (int s = 0; s < 15; ++s) {
    cpu_load(60);
    pass();
    EXPECT_TRUE(state.policy.cpu_high) << s;
  }
  cpu_load(60);
  pass();
  EXPECT_FALSE(state.policy.cpu_high);
  EXPECT_EQ(reasons(), (std::vector<int>{255, 255}));
  const Calls cpu_lines{"[INFO] [kr_engine::platform::windows::engine] CPU 负载持续偏高，暂停壁纸（当前约 90%）",
                        "[INFO] [kr_engine::platform::windows::engine] "
                        "其他程序正占用大量 CPU，壁纸已暂停让出性能，负载回落后自动恢复",
                        "[INFO] [kr_engine::platform::windows::engine] CPU 负载已回落，恢复壁纸（当前约 60%）"};
  // Both changes log the load of their own pass, and the note is logged between them. Clearing the
  // note adds no line.
  EXPECT_EQ(log(), cpu_lines);
}

// The threshold is kept between 50 and 98 and is met by an equal load, so 30 pauses at 50 % but
// not at 49 %, and 99 pauses at 98 %. The engine's own time comes off the load: 200 of 1000 ticks
// turn 95 % into 75 %, and 150 turn 100 % into 85 %, which just reaches 85.
TEST_F(PolicyFixture, CpuThresholdIsClampedAndOwnTimeIsNotCounted) {
  struct Case {
    int threshold;
    double load;
    std::uint64_t own_per_pass;
    bool high;
  };
  const std::vector<Case> cases{{30, 50, 0, true}, {30, 49, 0, false},   {99, 97.5, 0, false}, {99, 98, 0, true},
                                {85, 95, 0, true}, {85, 95, 200, false}, {85, 100, 150, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.threshold << " " << c.load << " " << c.own_per_pass);
    PolicyWorld f;
    f.settings().pause_on_high_cpu = true;
    f.settings().high_cpu_threshold = static_cast<std::uint8_t>(c.threshold);
    // Ten passes are the fewest that can trigger the pause: the first gives no value, the second
    // at 2 s starts the timer and the tenth at 10 s completes the eight seconds.
    for (int s = 0; s < 10; ++s) {
      f.cpu_load(c.load);
      f.system.own += c.own_per_pass;
      f.pass();
    }
    EXPECT_EQ(f.state.policy.cpu_high, c.high);
  }
}

TEST_F(PolicyFixture, TurningTheCpuRuleOffResetsItAndKeepRunningOverridesIt) {
  settings().pause_on_high_cpu = true;
  for (int s = 0; s < 10; ++s) {
    cpu_load(100);
    pass();
  }
  ASSERT_TRUE(state.policy.cpu_high);
  settings().app_rules = {rule("obs64", AppRuleAction::keepRunning, AppRuleCondition::running)};
  system.processes = {{7, {"obs64", 1}}};
  // The CPU reason was in force before this pass, so 255 shows that keepRunning lifts a pause
  // already running and does not just prevent a new one.
  pass();
  EXPECT_EQ(reasons(), (std::vector<int>{255, 255}));
  settings().pause_on_high_cpu = false;
  pass();
  EXPECT_FALSE(state.policy.cpu_high);
  // The stored sample and the timer have to go along with the flag. If they stayed, turning the
  // rule on again would measure load across the whole time it was off, or count that time towards
  // the eight seconds.
  EXPECT_FALSE(state.policy.cpu_sample);
  EXPECT_FALSE(state.policy.cpu_condition_since);
}

// Muting starts in the pass that hears another program and lasts until 3000 ms after the last pass
// that heard one. The hold keeps short gaps in the sound from switching the wallpaper's own sound
// on and off.
TEST_F(PolicyFixture, OtherProgramsSoundMutesWhileHeardAndThreeSecondsMore) {
  settings().mute_when_other_audio = true;
  auto player = add_player(true);
  system.processes = {{900, {"music", 1}}, {1, {"init", 0}}};
  const auto playing = [&](float peak) { system.sessions = {{true, false, 900, peak}}; };

  // The peak must be above 0.01, not equal to it, to count as sound.
  playing(0.01f);  // at the noise floor: not playing
  pass();
  EXPECT_FALSE(state.policy.policy_muted);
  playing(0.02f);
  pass();
  EXPECT_TRUE(state.policy.policy_muted);
  EXPECT_EQ(state.policy_note, "其他程序正在播放声音，壁纸已自动静音");
  system.sessions.clear();
  // The last pass that heard sound lies 2999 ms back, so the hold has one millisecond left; the
  // next pass uses it up and unmutes.
  pass(2999ms);
  EXPECT_TRUE(state.policy.policy_muted) << "held";
  pass(1ms);
  EXPECT_FALSE(state.policy.policy_muted);
  EXPECT_FALSE(state.policy_note);
  // One call for each change. The passes in between, where the muted state stayed the same, must
  // not reach the player.
  EXPECT_EQ(player->calls, (Calls{"mute", "unmute"}));
  EXPECT_FALSE(state.players[0].second.muted_by_policy);

  // Corked streams, event sounds, process 0 and this process never count.
  system.sessions = {
      {false, false, 900, 1.0f}, {true, true, 900, 1.0f}, {true, false, 0, 1.0f}, {true, false, self_pid, 1.0f}};
  // Each of the four sessions has full peak and fails exactly one condition, so a check that was
  // dropped would mute here.
  pass();
  EXPECT_FALSE(state.policy.policy_muted);
  EXPECT_EQ(log(), (Calls{"[INFO] [kr_engine::platform::windows::engine] 其他程序正在播放声音，壁纸已自动静音"}));
}

TEST_F(PolicyFixture, SoundFromTheEnginesOwnProgramTreeDoesNotMute) {
  settings().mute_when_other_audio = true;
  add_player(true);
  // A chain 100 <- 101 <- ... <- 108: 100 runs the program, 108 is eight generations below it.
  system.processes[100] = {"korvendal", 1};
  // Each process is the child of the id before it, so 107 is seven generations below 100 and 108
  // eight. The walk up the parents ends after seven steps, which makes 108 count as another
  // program.
  for (std::uint32_t id = 101; id <= 108; ++id) system.processes[id] = {"webkitwebprocess", id - 1};
  system.processes[1] = {"init", 0};
  system.processes[200] = {"orphan", 0};
  // A process that is its own parent: the walk has to end here instead of going round for ever.
  system.processes[300] = {"loop", 300};
  struct Case {
    std::uint32_t pid;
    bool mutes;
  };
  for (const Case c : {Case{100, false}, Case{101, false}, Case{107, false}, Case{108, true}, Case{200, true},
                       Case{300, true}, Case{999, true}}) {
    SCOPED_TRACE(c.pid);
    // Clears the muted state and its hold, so a case that mutes cannot make the following one look
    // muted as well.
    state.policy = {};
    system.sessions = {{true, false, c.pid, 0.5f}};
    pass(10s);
    EXPECT_EQ(state.policy.policy_muted, c.mutes);
  }
  // Without a snapshot nothing can be proved ours.
  state.policy = {};
  system.processes.clear();
  system.sessions = {{true, false, 100, 0.5f}};
  pass(10s);
  EXPECT_TRUE(state.policy.policy_muted);
}

// A scan is worth its cost only while some player with sound is running. Otherwise the pass rests
// the meters, and the two counters together show which way each pass went.
TEST_F(PolicyFixture, AudioScanRunsOnlyWhenMutingCouldStartOrEnd) {
  settings().mute_when_other_audio = true;
  pass();
  EXPECT_EQ(system.asked["audio"], 0) << "no player";
  add_player(false);
  pass();
  EXPECT_EQ(system.asked["audio"], 0) << "a player without sound";
  state.players[0].second.sound_on = true;
  state.flags.display_off = true;  // the player rests
  pass();
  // The decision to scan uses the player's state from before this pass, and the player was still
  // running then. It is paused later in the same pass, so the next one no longer scans.
  const int while_playing = system.asked["audio"];
  EXPECT_EQ(while_playing, 1) << "the pass that pauses it still scans";
  EXPECT_EQ(system.rests, 2) << "the meters rest while no scan is needed";
  pass();
  EXPECT_EQ(system.asked["audio"], 1) << "a resting player cannot be heard over";
  EXPECT_EQ(system.rests, 3);

  // A failed scan counts as silence and is logged only at debug level.
  state.flags.display_off = false;
  system.audio_fails = true;
  system.sessions = {{true, false, 900, 1.0f}};
  // The player still rests from the earlier pass when this one starts, so it takes the second pass
  // to be sure that the failing scan is reached.
  pass();
  pass();
  EXPECT_FALSE(state.policy.policy_muted);
  EXPECT_TRUE(log().empty());
  // Turning muting off unmutes at once, without another scan.
  system.audio_fails = false;
  system.processes = {{900, {"music", 0}}};
  pass();
  ASSERT_TRUE(state.policy.policy_muted);
  settings().mute_when_other_audio = false;
  // Taken before muting is switched off. The two passes that follow must leave it unchanged, and
  // the first of them has to unmute without waiting for the three-second hold.
  const int before = system.asked["audio"];
  pass();
  EXPECT_FALSE(state.policy.policy_muted);
  EXPECT_FALSE(state.policy_note);
  pass();
  EXPECT_EQ(system.asked["audio"], before);
}

TEST_F(PolicyFixture, MuteRulesMuteEvenUnderKeepRunningAndSoundlessPlayersAreLeftAlone) {
  auto with_sound = add_player(true);
  auto silent = std::make_shared<FakePlayer>();
  VideoPlayer status;
  status.control = silent;
  state.players.emplace_back("w", std::move(status));
  settings().app_rules = {rule("obs64", AppRuleAction::keepRunning, AppRuleCondition::running),
                          rule("zoom", AppRuleAction::mute, AppRuleCondition::running)};
  system.processes = {{7, {"obs64", 1}}, {8, {"zoom", 1}}};
  // The second pass repeats the same conditions, so a mute or pause sent on every pass instead of
  // on the change would show up as an extra call.
  pass();
  pass();
  EXPECT_TRUE(state.policy.policy_muted);
  EXPECT_EQ(with_sound->calls, (Calls{"mute"}));
  // "w" is shown by no surface: it rests, but is never muted.
  EXPECT_EQ(silent->calls, (Calls{"pause"}));
}

// A player serves several surfaces, so it may stop only when all of them rest and each already
// holds a frame to show. Pausing earlier would leave a new surface with nothing to draw.
TEST_F(PolicyFixture, APlayerRestsOnlyWhenEverySurfaceShowingItRestsWithAFrame) {
  auto player = add_player(false);
  state.surfaces[1].has_frame = false;  // just mounted
  state.flags.pause.manual_paused = true;
  pass();
  EXPECT_TRUE(player->calls.empty()) << "the new surface draws its first frame first";
  state.surfaces[1].has_frame = true;
  pass();
  pass();
  EXPECT_EQ(player->calls, (Calls{"pause"})) << "called once, on the change";

  // Full screen on B only: A still shows the player, so it plays.
  state.flags.pause.manual_paused = false;
  system.foreground = window(monitor_b);
  // A no longer has a reason, so the shared player resumes although B's surface now rests with
  // reason 5.
  pass();
  EXPECT_EQ(reasons(), (std::vector<int>{255, 5}));
  EXPECT_EQ(player->calls, (Calls{"pause", "play"}));

  // Failures are ignored and not repeated; a player with an error is skipped.
  player->fail = true;
  state.flags.display_off = true;
  pass();
  pass();
  EXPECT_EQ(player->calls, (Calls{"pause", "play", "pause"}));
  // The flag records what was asked for, not whether it worked. That is why the second pass sends
  // nothing: as far as the policy knows, the player already rests.
  EXPECT_TRUE(state.players[0].second.paused_by_policy);
  state.players[0].second.error = "解码失败";
  state.flags.display_off = false;
  pass();
  // With the display on again, A runs and a "play" would be due. The count staying at three shows
  // that the player's error text is enough to hold the call back.
  EXPECT_EQ(player->calls.size(), 3u);
}

// A limit of 0 means no limit, so on battery it becomes 30 rather than staying 0. Other values are
// only ever lowered: 144 drops to 30, while 24 stays 24. On mains power, or with the keep mode,
// the user's limit passes through unchanged.
TEST_F(PolicyFixture, FrameRateCapDropsTo30OnBatteryOnlyAboveIt) {
  struct Case {
    bool on_battery;
    BatteryMode mode;
    std::uint32_t fps_limit;
    std::uint32_t cap;
  };
  const std::vector<Case> cases{{true, BatteryMode::reduce30, 0, 30},  {true, BatteryMode::reduce30, 24, 24},
                                {true, BatteryMode::reduce30, 30, 30}, {true, BatteryMode::reduce30, 144, 30},
                                {true, BatteryMode::keep, 144, 144},   {false, BatteryMode::reduce30, 144, 144},
                                {false, BatteryMode::reduce30, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.on_battery << " " << c.fps_limit);
    PolicyWorld f;
    f.system.power.on_battery = c.on_battery;
    f.settings().battery = c.mode;
    f.settings().fps_limit = c.fps_limit;
    f.pass();
    EXPECT_EQ(f.state.frame_rate_cap, c.cap);
  }
}

// A paused live surface without a frame still has to draw once, so it keeps the spectrum wanted
// even with the display off. Turning audio_reactive off ends that as well.
TEST_F(PolicyFixture, SpectrumIsWantedWhileALiveSurfaceRunsOrWaitsForItsFirstFrame) {
  state.surfaces[0].content.kind = SurfaceContent::Kind::Live;
  pass();
  EXPECT_TRUE(state.audio_wanted->load());
  state.flags.display_off = true;
  pass();
  EXPECT_FALSE(state.audio_wanted->load());
  state.surfaces[0].has_frame = false;
  pass();
  EXPECT_TRUE(state.audio_wanted->load());
  settings().audio_reactive = false;
  pass();
  EXPECT_FALSE(state.audio_wanted->load());
}

// The text is what is compared. A second pass at 12 % gives the same note and stays silent, while
// 11 % makes a different text and so a second line.
TEST_F(PolicyFixture, ANewNoteIsLoggedOnceAndClearingItIsNot) {
  system.power = {true, false, 12};
  pass();
  pass();
  system.power.battery_percent = 11;
  pass();
  system.power = {};
  pass();
  EXPECT_EQ(log(), (Calls{"[INFO] [kr_engine::platform::windows::engine] "
                          "电量仅剩 12%，壁纸已暂停省电，接上电源后自动恢复",
                          "[INFO] [kr_engine::platform::windows::engine] "
                          "电量仅剩 11%，壁纸已暂停省电，接上电源后自动恢复"}));
  EXPECT_FALSE(state.policy_note);
}

TEST_F(PolicyFixture, APassSamplesOnlyWhatItsSettingsNeed) {
  // The defaults: full-screen and remote-session pausing only.
  pass();
  // The whole map is compared, so any extra sample fails the test, not just a repeated one. No
  // window is in front, so there is no process whose path could be asked for.
  EXPECT_EQ(system.asked, (std::map<std::string, int>{{"busy", 1}, {"foreground", 1}, {"remote", 1}}));

  // With those off, nothing at all.
  system.asked.clear();
  settings().pause_on_fullscreen = false;
  settings().pause_on_remote_session = false;
  pass();
  EXPECT_TRUE(system.asked.empty());

  // Every rule on: each sample at most once a pass, shared where it can be.
  system.asked.clear();
  // Remote-session pausing stays off from the step above, which is why "remote" is missing from
  // the expected samples even though every other rule is on.
  settings().pause_on_fullscreen = settings().pause_on_maximized = settings().pause_on_high_cpu = true;
  settings().mute_when_other_audio = true;
  // Two rules need the program in front and two need the running processes, yet one path and one
  // snapshot must serve them all. The snapshot also serves the check of who owns the playing
  // session.
  settings().app_rules = {rule("a", AppRuleAction::pause), rule("b", AppRuleAction::mute),
                          rule("c", AppRuleAction::keepRunning, AppRuleCondition::running),
                          rule("d", AppRuleAction::pause, AppRuleCondition::running)};
  add_player(true);
  system.sessions = {{true, false, 900, 1.0f}};
  system.foreground = window(monitor_a);
  system.paths[42] = "/usr/bin/x";
  pass();
  EXPECT_EQ(
      system.asked,
      (std::map<std::string, int>{
          {"audio", 1}, {"busy", 1}, {"foreground", 1}, {"path", 1}, {"snapshot", 1}, {"times", 1}, {"windows", 1}}));
}

}  // namespace
}  // namespace kr::engine
