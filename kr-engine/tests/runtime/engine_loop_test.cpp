#include "kr/engine/runtime/engine_loop.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class FakeClock final : public Clock {
 public:
  time_point now() override { return now_; }
  std::uint64_t unix_ms() override { return unix_ms_; }
  void advance(std::chrono::milliseconds d) {
    now_ += d;
    unix_ms_ += static_cast<std::uint64_t>(d.count());
  }
  time_point now_{std::chrono::steady_clock::duration(1'000'000'000)};
  std::uint64_t unix_ms_ = 1'700'000'000'000;
};

// Each pump delivers the next scripted batch of events; waits are recorded
// and pass the clock on by their time-out (nothing arrives early).
class FakePlatform final : public EnginePlatform {
 public:
  FakePlatform(Calls& calls, FakeClock& clock) : calls_(calls), clock_(clock) {}
  kr::core::Result<bool> acquire_single_instance() override { return true; }
  void lower_priority() override {}
  kr::core::Result<void> open_message_window() override { return {}; }
  void register_session_notifications() override {}
  void start_tick_timer() override {}
  kr::core::Result<void> create_frame_timer() override { return {}; }
  void watch_command_waker(std::shared_ptr<platform::Waker>) override {}
  bool pump() override {
    if (!batches.empty()) {
      for (EngineEvent e : batches.front()) push_engine_event(e);
      batches.erase(batches.begin());
    }
    return !quit_at_pump;
  }
  void wait(std::chrono::milliseconds timeout, bool frame_timer) override {
    calls_.push_back("wait " + std::to_string(timeout.count()) + (frame_timer ? " frame" : ""));
    clock_.advance(timeout);
  }
  kr::core::Result<void> arm_frame_timer(std::chrono::nanoseconds due) override {
    calls_.push_back("arm " + std::to_string(due.count()));
    return {};
  }
  std::optional<std::chrono::milliseconds> idle_time() override { return std::nullopt; }
  // The loop never reaches the desktop itself.
  DesktopHosting& desktop_hosting() override { std::abort(); }
  DisplaySource& display_source() override { std::abort(); }
  TaskbarLook& taskbar_look() override { std::abort(); }
  void close_frame_timer() override { calls_.push_back("close_frame_timer"); }
  void stop_tick_timer() override { calls_.push_back("stop_tick_timer"); }
  void unregister_session_notifications() override { calls_.push_back("unregister_session_notifications"); }
  void close_message_window() override { calls_.push_back("close_message_window"); }
  void release_single_instance() override { calls_.push_back("release_single_instance"); }

  std::vector<std::vector<EngineEvent>> batches;
  bool quit_at_pump = false;

 private:
  Calls& calls_;
  FakeClock& clock_;
};

class RecordingActions final : public EngineActions {
 public:
  explicit RecordingActions(Calls& calls) : calls_(calls) {}
  EngineFlags& flags() override { return flags_; }
  bool rotate_on_unlock() override { return rotate_unlock; }
  void forget_saved_taskbar_state() override { rec("forget_saved_taskbar_state"); }
  void add_tray_icon() override { rec("add_tray_icon"); }
  void evaluate_pause_policy() override { rec("evaluate_pause_policy"); }
  void redraw_static_surfaces() override { rec("redraw_static_surfaces"); }
  void rotate_next_wallpaper() override { rec("rotate_next_wallpaper"); }
  void pick_random_wallpaper() override { rec("pick_random_wallpaper"); }
  void toggle_wallpaper_muted() override { rec("toggle_wallpaper_muted"); }
  void flip_desktop_icons() override { rec("flip_desktop_icons"); }
  void show_tray_menu(LoopControl&) override { rec("show_tray_menu"); }
  void launch_ui_process() override { rec("launch_ui_process"); }
  void handle_commands(LoopControl& loop) override {
    if (commands) commands(loop);
  }
  void build_surfaces() override { rec("build_surfaces"); }
  void register_hotkeys(bool enabled) override { rec(enabled ? "register_hotkeys on" : "register_hotkeys off"); }
  bool hotkeys_enabled() override { return true; }
  bool needs_frame() override { return animating; }
  bool render_frame() override {
    rec("render_frame");
    return device_lost_once ? !(device_lost_once = false) : false;
  }
  std::uint32_t target_frame_rate() override { return fps; }
  bool check_schedule_change() override { return schedule_changed; }
  void auto_hide_icons_on_idle() override {}
  bool check_desktop_host() override {
    rec("check_desktop_host");
    return host_lost;
  }
  void refresh_taskbar_look() override {}
  void stop_control_channel() override { rec("stop_control_channel"); }
  void shutdown_engine_state() override { rec("shutdown_engine_state"); }
  void remove_tray_icon() override { rec("remove_tray_icon"); }
  void drop_command_receiver() override { rec("drop_command_receiver"); }

  bool rotate_unlock = false;
  bool schedule_changed = false;
  bool host_lost = false;
  bool animating = false;
  bool device_lost_once = false;
  std::uint32_t fps = 60;
  std::function<void(LoopControl&)> commands;

 private:
  void rec(std::string s) { calls_.push_back(std::move(s)); }
  Calls& calls_;
  EngineFlags flags_;
};

struct LoopFixture : ::testing::Test {
  LoopFixture() {
    test::LogCapture::instance().clear();
    drain_engine_events();
    take_surface_repaint();
  }
  Calls calls;
  FakeClock clock;
  FakePlatform platform{calls, clock};
  RecordingActions actions{calls};
  LoopControl loop;

  int count(const std::string& name) const {
    int n = 0;
    for (const auto& c : calls) n += c == name;
    return n;
  }
};

TEST(EngineEventBits, PacksKindFlagAndHotkeyId) {
  const EngineEvent locked = EngineEvent::make(EngineEventKind::Session, true);
  EXPECT_EQ(locked.bits, 0x102u);
  EXPECT_TRUE(locked.flag());
  const EngineEvent hk = EngineEvent::make(EngineEventKind::Hotkey, false, 5);
  EXPECT_EQ(hk.bits, (5ull << 32) | 8u);
  EXPECT_EQ(hk.kind(), 8);
  EXPECT_EQ(hk.hotkey_id(), 5u);
  push_engine_event(locked);
  push_engine_event(hk);
  EXPECT_EQ(drain_engine_events(), (std::vector<EngineEvent>{locked, hk}));
  EXPECT_TRUE(drain_engine_events().empty());
}

TEST_F(LoopFixture, DisplayChangesReplaceTheDeadlineAndMountOnce) {
  const auto t0 = clock.now();
  handle_engine_event(EngineEvent::make(EngineEventKind::DisplayChange), clock, actions, loop);
  EXPECT_EQ(loop.deadline, t0 + 350ms);
  clock.advance(200ms);
  handle_engine_event(EngineEvent::make(EngineEventKind::DisplayChange), clock, actions, loop);
  EXPECT_EQ(loop.deadline, t0 + 550ms) << "a new deadline replaces the pending one";

  // Nothing animates: the loop wakes every 250 ms while the deadline is pending.
  calls.clear();
  ASSERT_TRUE(engine_turn(platform, clock, actions, loop));  // t0+200: not yet
  EXPECT_EQ(calls, (Calls{"wait 250"}));
  ASSERT_TRUE(engine_turn(platform, clock, actions, loop));  // t0+450: not yet
  ASSERT_TRUE(engine_turn(platform, clock, actions, loop));  // t0+700: mount
  ASSERT_TRUE(engine_turn(platform, clock, actions, loop));
  EXPECT_EQ(calls, (Calls{"wait 250", "wait 250", "build_surfaces", "register_hotkeys on", "wait 1000",
                          "wait 1000"}));
  EXPECT_FALSE(loop.deadline);
  const auto lines = test::LogCapture::instance().lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "[INFO] [kr_engine::platform::windows::engine] 收到显示器或 DPI 变化事件，等待桌面宿主稳定后重载");
}

TEST_F(LoopFixture, ShellRestartReaddsTheTrayIconAtOnceAndMountsASecondLater) {
  const auto t0 = clock.now();
  handle_engine_event(EngineEvent::make(EngineEventKind::TaskbarCreated), clock, actions, loop);
  EXPECT_EQ(calls, (Calls{"forget_saved_taskbar_state", "add_tray_icon"}));
  EXPECT_EQ(loop.deadline, t0 + 1000ms);
  EXPECT_EQ(test::LogCapture::instance().lines(),
            Calls{"[INFO] [kr_engine::platform::windows::engine] 收到 TaskbarCreated（Explorer 重启），1 秒后重新挂载桌面"});
  // A tick after the deadline turns it into the re-apply flag.
  clock.advance(1000ms);
  engine_tick(clock, actions, loop);
  EXPECT_TRUE(loop.reapply);
  EXPECT_FALSE(loop.deadline);
}

TEST_F(LoopFixture, HostCheckRunsEveryThirdTickAndWaitsForPendingWork) {
  for (int i = 0; i < 6; ++i) engine_tick(clock, actions, loop);
  EXPECT_EQ(count("check_desktop_host"), 2);

  // Pending deadline: the counter grows, the check waits.
  calls.clear();
  loop.set_deadline(clock.now(), 10s);
  for (int i = 0; i < 5; ++i) engine_tick(clock, actions, loop);
  EXPECT_EQ(count("check_desktop_host"), 0);
  loop.deadline.reset();
  loop.reapply = true;
  engine_tick(clock, actions, loop);
  EXPECT_EQ(count("check_desktop_host"), 0) << "re-apply pending";
  loop.reapply = false;
  engine_tick(clock, actions, loop);
  EXPECT_EQ(count("check_desktop_host"), 1) << "first tick after pending work";
  EXPECT_EQ(loop.host_check_counter, 0u);

  // A lost host schedules a mount 350 ms later.
  actions.host_lost = true;
  for (int i = 0; i < 3; ++i) engine_tick(clock, actions, loop);
  EXPECT_EQ(loop.deadline, clock.now() + 350ms);
}

TEST_F(LoopFixture, UnlockRotatesOnlyAfterALockWithRotateOnUnlock) {
  struct Case {
    EngineEventKind kind;
    bool was_set;
    bool rotate_on_unlock;
    Calls expected;
    bool reapply;
  };
  const Case cases[] = {
      {EngineEventKind::Session, true, true, {"evaluate_pause_policy", "rotate_next_wallpaper"}, true},
      {EngineEventKind::Session, true, false, {"evaluate_pause_policy", "redraw_static_surfaces"}, false},
      {EngineEventKind::Session, false, true, {"evaluate_pause_policy", "redraw_static_surfaces"}, false},
      {EngineEventKind::DisplayPower, true, true, {"evaluate_pause_policy", "rotate_next_wallpaper"}, true},
      {EngineEventKind::DisplayPower, false, true, {"evaluate_pause_policy", "redraw_static_surfaces"}, false},
  };
  for (const Case& c : cases) {
    calls.clear();
    loop = {};
    actions.rotate_unlock = c.rotate_on_unlock;
    bool& field = c.kind == EngineEventKind::Session ? actions.flags().session_locked : actions.flags().display_off;
    field = c.was_set;
    handle_engine_event(EngineEvent::make(c.kind, false), clock, actions, loop);
    EXPECT_EQ(calls, c.expected);
    EXPECT_EQ(loop.reapply, c.reapply);
    EXPECT_FALSE(field);
  }
  // Locking only sets the field and evaluates the policy.
  calls.clear();
  handle_engine_event(EngineEvent::make(EngineEventKind::Session, true), clock, actions, loop);
  EXPECT_TRUE(actions.flags().session_locked);
  EXPECT_EQ(calls, Calls{"evaluate_pause_policy"});
}

TEST_F(LoopFixture, TimedPauseEndsAtTheFirstTickAtOrAfterItsEndWithOneInfoLine) {
  const std::uint64_t t = clock.unix_ms();
  actions.flags().pause = {t + 900'000, true};
  clock.advance(899'999ms);
  engine_tick(clock, actions, loop);
  EXPECT_TRUE(actions.flags().pause.manual_paused);
  clock.advance(1ms);
  engine_tick(clock, actions, loop);
  engine_tick(clock, actions, loop);
  EXPECT_FALSE(actions.flags().pause.manual_paused);
  EXPECT_FALSE(actions.flags().pause.timed_pause_until_ms);
  EXPECT_EQ(test::LogCapture::instance().lines(),
            Calls{"[INFO] [kr_engine::platform::windows::engine] 定时暂停已到期，壁纸自动恢复播放"});
  // The tick's last step re-evaluates the policy, which resumes the surfaces.
  EXPECT_EQ(calls.back(), "evaluate_pause_policy");

  // An untimed pause, or an end without a manual pause, never expires.
  PauseFlags untimed{std::nullopt, true};
  EXPECT_FALSE(expire_timed_pause(untimed, ~0ull));
  PauseFlags stale{5, false};
  EXPECT_FALSE(expire_timed_pause(stale, 10));
}

TEST(TargetFrameRate, FollowsTheCapOrTheFastestMonitor) {
  struct Case {
    std::uint32_t cap;
    std::vector<std::uint32_t> hz;
    std::uint32_t fps;
  };
  const Case cases[] = {{0, {144, 60}, 144}, {0, {}, 60},   {0, {0, 0}, 24},  {0, {360}, 240},
                        {30, {144}, 30},     {10, {60}, 10}, {0, {24}, 24},   {0, {25}, 25},
                        {500, {60}, 240}};
  for (const Case& c : cases) EXPECT_EQ(target_frame_rate(c.cap, c.hz), c.fps) << c.cap;
}

TEST_F(LoopFixture, QuitInThePumpSkipsQueuedWorkAndTearsDown) {
  platform.batches = {{EngineEvent::make(EngineEventKind::Hotkey, false, 1)}};
  platform.quit_at_pump = true;
  bool commands_ran = false;
  actions.commands = [&](LoopControl&) { commands_ran = true; };
  run_engine_loop(platform, clock, actions);
  EXPECT_FALSE(commands_ran);
  EXPECT_EQ(count("rotate_next_wallpaper"), 0);
  EXPECT_EQ(calls, (Calls{"register_hotkeys off", "stop_control_channel", "shutdown_engine_state", "remove_tray_icon",
                          "close_frame_timer", "stop_tick_timer", "unregister_session_notifications",
                          "close_message_window", "release_single_instance", "drop_command_receiver"}));
  const auto lines = test::LogCapture::instance().lines();
  EXPECT_EQ(lines, (Calls{"[INFO] [kr_engine::platform::windows::engine] Korvendal 后台引擎正在清理资源并退出",
                          "[INFO] [kr_engine::platform::windows::engine] Korvendal 后台引擎已安全退出"}));
}

TEST_F(LoopFixture, ShutdownCommandEndsAfterTheTurnsCommandsWithoutMounting) {
  platform.batches = {{EngineEvent::make(EngineEventKind::CommandQueued)}};
  actions.commands = [&](LoopControl& l) {
    calls.push_back("command shutdown");
    l.running = false;
    calls.push_back("command status");
    l.reapply = true;
  };
  run_engine_loop(platform, clock, actions);
  EXPECT_EQ(count("build_surfaces"), 0);
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], "command shutdown");
  EXPECT_EQ(calls[1], "command status");
  EXPECT_EQ(calls[2], "register_hotkeys off");
}

TEST_F(LoopFixture, CloseEventStopsTheLoop) {
  platform.batches = {{EngineEvent::make(EngineEventKind::Close)}};
  EXPECT_FALSE(engine_turn(platform, clock, actions, loop));
}

TEST_F(LoopFixture, FramesArmTheTimerAndALostDeviceMountsNextTurnWithoutWaiting) {
  actions.animating = true;
  actions.fps = 144;
  actions.device_lost_once = true;
  ASSERT_TRUE(engine_turn(platform, clock, actions, loop));
  EXPECT_EQ(calls, Calls{"render_frame"});
  EXPECT_TRUE(loop.reapply);
  ASSERT_TRUE(engine_turn(platform, clock, actions, loop));
  EXPECT_EQ(calls, (Calls{"render_frame", "build_surfaces", "register_hotkeys on", "render_frame", "arm 6944400",
                          "wait 1000 frame"}));
  EXPECT_FALSE(loop.reapply);
}

TEST_F(LoopFixture, HotkeysActAndUnknownIdsAreIgnored) {
  actions.flags().pause = {123, true};
  for (std::uint32_t id : {0u, 6u, 99u}) {
    handle_engine_event(EngineEvent::make(EngineEventKind::Hotkey, false, id), clock, actions, loop);
  }
  EXPECT_TRUE(calls.empty());
  EXPECT_FALSE(loop.reapply);

  handle_engine_event(EngineEvent::make(EngineEventKind::Hotkey, false, 3), clock, actions, loop);
  EXPECT_FALSE(actions.flags().pause.manual_paused);
  EXPECT_FALSE(actions.flags().pause.timed_pause_until_ms);
  handle_engine_event(EngineEvent::make(EngineEventKind::Hotkey, false, 5), clock, actions, loop);
  EXPECT_FALSE(loop.reapply);
  handle_engine_event(EngineEvent::make(EngineEventKind::Hotkey, false, 4), clock, actions, loop);
  EXPECT_TRUE(loop.reapply);
  EXPECT_EQ(calls, (Calls{"evaluate_pause_policy", "flip_desktop_icons", "toggle_wallpaper_muted"}));
}

TEST_F(LoopFixture, RepaintRequestsRedrawUnlessLockedOrDark) {
  request_surface_repaint();
  ASSERT_TRUE(engine_turn(platform, clock, actions, loop));
  EXPECT_EQ(count("redraw_static_surfaces"), 1);
  actions.flags().session_locked = true;
  request_surface_repaint();
  ASSERT_TRUE(engine_turn(platform, clock, actions, loop));
  EXPECT_EQ(count("redraw_static_surfaces"), 1);
  EXPECT_FALSE(take_surface_repaint()) << "the flag is consumed either way";
}

TEST_F(LoopFixture, ScheduleChangeOnTheTickSetsReapply) {
  actions.schedule_changed = true;
  engine_tick(clock, actions, loop);
  EXPECT_TRUE(loop.reapply);
}

}  // namespace
}  // namespace kr::engine
