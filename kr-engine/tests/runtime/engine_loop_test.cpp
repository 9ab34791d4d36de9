// The engine loop over the fake platform: the real operations, the fakes'
// record of what reached the platform, the desktop and the store.
#include "kr/engine/runtime/engine_loop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr/engine/control/engine_commands.hpp"
#include "kr/engine/render/frame.hpp"
#include "kr/engine/runtime/engine_context.hpp"
#include "support/engine_fakes.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

Calls operator+(Calls a, const Calls& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
using kr::core::FitMode;
using kr::core::WallpaperKind;

constexpr const char* kMountLine = "[INFO] [kr_engine::platform::windows::engine] 开始重载壁纸配置与渲染管线";

// Nothing assigned: a mount finds nothing to show. The monitors are those
// the last mount saw, so the host check finds nothing changed.
struct LoopFixture : test::EngineFixture {
  LoopFixture() {
    store.file.assignments.clear();
    store.file.settings.transition_style = kr::core::TransitionStyle::none;
    state.config = std::make_shared<kr::core::Config>(store.file);
    state.monitors = enumerate_monitors(displays);
    displays.queries = 0;
  }
  int count(const std::string& name) const {
    return static_cast<int>(std::count(platform.calls.begin(), platform.calls.end(), name));
  }
  static int mounts() {
    const auto lines = test::LogCapture::instance().lines();
    return static_cast<int>(std::count(lines.begin(), lines.end(), kMountLine));
  }
  // One surface per monitor showing `id`, mounted; the record starts afresh.
  void mount_showing(const std::string& id) {
    store.file.assignments = {{"*", id, FitMode::cover}};
    build_surfaces(ctx);
    ASSERT_EQ(state.surfaces.size(), 2u);
    platform.calls.clear();
    test::LogCapture::instance().clear();
  }
  bool every_surface_rests_for(PauseReason reason) const {
    return std::all_of(state.surfaces.begin(), state.surfaces.end(),
                       [&](const Surface& s) { return s.pause == reason; });
  }
  // A command queued on the control channel, as a connection queues it.
  OneShot<IpcResponse>::Receiver queue_command(const CommandSender& sender, std::string method) {
    auto [reply, answer] = OneShot<IpcResponse>::make();
    EngineCommand command{next_id++, std::move(method), {}, std::move(reply), std::chrono::steady_clock::now() + 1h};
    EXPECT_TRUE(sender.send(std::move(command)));
    return std::move(answer);
  }
  static bool answered(OneShot<IpcResponse>::Receiver& answer) {
    std::optional<IpcResponse> response;
    return answer.wait_until(std::chrono::steady_clock::now(), response) == OneShot<IpcResponse>::Status::ready &&
           !response->error;
  }
  LoopControl loop;
  std::uint64_t next_id = 1;
};

TEST_F(LoopFixture, EventsOfATurnAreHandledInArrivalOrder) {
  const EngineEvent lock{EngineEventKind::Session, true}, unlock{EngineEventKind::Session, false};
  struct Case {
    std::vector<EngineEvent> batch;
    bool locked_after;
  };
  const Case cases[] = {
      {{lock, unlock}, false}, {{unlock, lock}, true}, {{lock, {EngineEventKind::CommandQueued}}, true}};
  for (const Case& c : cases) {
    platform.batches = {c.batch};
    ASSERT_TRUE(engine_turn(ctx, loop));
    EXPECT_EQ(state.flags.session_locked, c.locked_after);
  }
}

TEST_F(LoopFixture, DisplayChangesReplaceTheDeadlineAndMountOnce) {
  const auto t0 = clock.now();
  handle_engine_event({EngineEventKind::DisplayChange}, ctx, loop);
  EXPECT_EQ(loop.deadline, t0 + 350ms);
  clock.advance(200ms);
  handle_engine_event({EngineEventKind::DisplayChange}, ctx, loop);
  EXPECT_EQ(loop.deadline, t0 + 550ms) << "a new deadline replaces the pending one";
  const auto lines = test::LogCapture::instance().lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "[INFO] [kr_engine::platform::windows::engine] 收到显示器或 DPI 变化事件，等待桌面宿主稳定后重载");

  // Nothing animates: the loop wakes every 250 ms while the deadline is pending.
  ASSERT_TRUE(engine_turn(ctx, loop));  // t0+200: not yet
  EXPECT_EQ(platform.calls, (Calls{"wait 250"}));
  ASSERT_TRUE(engine_turn(ctx, loop));  // t0+450: not yet
  EXPECT_EQ(mounts(), 0);
  ASSERT_TRUE(engine_turn(ctx, loop));  // t0+700: mount
  EXPECT_EQ(mounts(), 1);
  ASSERT_TRUE(engine_turn(ctx, loop));
  EXPECT_EQ(mounts(), 1);
  // The mount finds nothing to show and puts the system wallpaper back.
  EXPECT_EQ(platform.calls, (Calls{"wait 250", "wait 250", "restore_system_wallpaper", "register_hotkeys on",
                                   "wait 1000", "wait 1000"}));
  EXPECT_FALSE(loop.deadline);
}

TEST_F(LoopFixture, ShellRestartReaddsTheTrayIconAtOnceAndMountsASecondLater) {
  const auto t0 = clock.now();
  handle_engine_event({EngineEventKind::TaskbarCreated}, ctx, loop);
  EXPECT_EQ(platform.calls, (Calls{"forget_saved_taskbar_state", "add_tray_icon"}));
  EXPECT_EQ(loop.deadline, t0 + 1000ms);
  EXPECT_EQ(
      test::LogCapture::instance().lines(),
      Calls{"[INFO] [kr_engine::platform::windows::engine] 收到 TaskbarCreated（Explorer 重启），1 秒后重新挂载桌面"});
  // A tick after the deadline turns it into the re-apply flag.
  clock.advance(1000ms);
  engine_tick(ctx, loop);
  EXPECT_TRUE(loop.reapply);
  EXPECT_FALSE(loop.deadline);
}

// The host check is the tick's only look at the displays.
TEST_F(LoopFixture, HostCheckRunsEveryThirdTickAndWaitsForPendingWork) {
  for (int i = 0; i < 6; ++i) engine_tick(ctx, loop);
  EXPECT_EQ(displays.queries, 2);

  // Pending deadline: the counter grows, the check waits.
  displays.queries = 0;
  loop.set_deadline(clock.now(), 10s);
  for (int i = 0; i < 5; ++i) engine_tick(ctx, loop);
  EXPECT_EQ(displays.queries, 0);
  loop.deadline.reset();
  loop.reapply = true;
  engine_tick(ctx, loop);
  EXPECT_EQ(displays.queries, 0) << "re-apply pending";
  loop.reapply = false;
  engine_tick(ctx, loop);
  EXPECT_EQ(displays.queries, 1) << "first tick after pending work";
  EXPECT_EQ(loop.host_check_counter, 0u);

  // A lost host (here: a monitor gone) schedules a mount 350 ms later.
  displays.list.pop_back();
  for (int i = 0; i < 3; ++i) engine_tick(ctx, loop);
  EXPECT_EQ(loop.deadline, clock.now() + 350ms);
}

TEST_F(LoopFixture, UnlockRotatesOnlyAfterALockWithRotateOnUnlock) {
  mount_showing("a");
  struct Case {
    EngineEventKind kind;
    bool was_set;
    bool rotate_on_unlock;
    bool rotated;  // the next wallpaper was saved and a mount is due
    bool redrawn;  // else the surfaces were put back under the icons
  };
  const Case cases[] = {
      {EngineEventKind::Session, true, true, true, false},
      {EngineEventKind::Session, true, false, false, true},
      {EngineEventKind::Session, false, true, false, true},
      {EngineEventKind::DisplayPower, true, true, true, false},
      {EngineEventKind::DisplayPower, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.kind) << c.was_set << c.rotate_on_unlock);
    loop = {};
    store.file.schedule.rotate_on_unlock = kr::core::own_config(state.config).schedule.rotate_on_unlock =
        c.rotate_on_unlock;
    bool& field = c.kind == EngineEventKind::Session ? state.flags.session_locked : state.flags.display_off;
    field = c.was_set;
    const int saves = store.saves, restacks = desktop.restacks;
    handle_engine_event({c.kind, false}, ctx, loop);
    EXPECT_EQ(store.saves > saves, c.rotated);
    EXPECT_EQ(loop.reapply, c.rotated);
    EXPECT_EQ(desktop.restacks > restacks, c.redrawn);
    EXPECT_FALSE(field);
    EXPECT_TRUE(every_surface_rests_for(pause_running));
  }
  // Locking only sets the field and rests the surfaces.
  const int saves = store.saves, restacks = desktop.restacks;
  handle_engine_event({EngineEventKind::Session, true}, ctx, loop);
  EXPECT_TRUE(state.flags.session_locked);
  EXPECT_TRUE(every_surface_rests_for(1));
  EXPECT_EQ(store.saves, saves);
  EXPECT_EQ(desktop.restacks, restacks);
}

TEST_F(LoopFixture, TimedPauseEndsAtTheFirstTickAtOrAfterItsEndWithOneInfoLine) {
  mount_showing("a");
  const std::uint64_t t = clock.ms;
  state.flags.pause = {t + 900'000, true};
  clock.advance(899'999ms);
  engine_tick(ctx, loop);
  EXPECT_TRUE(state.flags.pause.manual_paused);
  EXPECT_TRUE(every_surface_rests_for(0));
  clock.advance(1ms);
  engine_tick(ctx, loop);
  engine_tick(ctx, loop);
  EXPECT_FALSE(state.flags.pause.manual_paused);
  EXPECT_FALSE(state.flags.pause.timed_pause_until_ms);
  EXPECT_EQ(test::LogCapture::instance().lines(),
            Calls{"[INFO] [kr_engine::platform::windows::engine] 定时暂停已到期，壁纸自动恢复播放"});
  // The tick's last step re-evaluates the policy, which resumes the surfaces.
  EXPECT_TRUE(every_surface_rests_for(pause_running));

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
  const Case cases[] = {{0, {144, 60}, 144}, {0, {}, 60},   {0, {0, 0}, 24}, {0, {360}, 240}, {30, {144}, 30},
                        {10, {60}, 10},      {0, {24}, 24}, {0, {25}, 25},   {500, {60}, 240}};
  for (const Case& c : cases) EXPECT_EQ(target_frame_rate(c.cap, c.hz), c.fps) << c.cap;
}

TEST_F(LoopFixture, QuitInThePumpSkipsQueuedWorkAndTearsDown) {
  auto [sender, receiver] = make_command_channel();
  ctx.commands.emplace(std::move(receiver));
  auto queued = queue_command(sender, "next");
  platform.batches = {{{EngineEventKind::Hotkey, false, Hotkey::NextWallpaper}, {EngineEventKind::CommandQueued}}};
  platform.quit_at_pump = true;
  EngineHandles handles = platform.start();
  run_engine_loop(ctx, handles);
  EXPECT_EQ(store.saves, 0) << "neither the hotkey nor the command ran";
  EXPECT_EQ(platform.calls,
            (Calls{"register_hotkeys off", "stop_control_channel", "restore_system_wallpaper", "remove_tray_icon",
                   "close_frame_timer", "stop_tick_timer", "unregister_session_notifications", "close_message_window",
                   "release_single_instance"}));
  EXPECT_EQ(test::LogCapture::instance().lines(),
            (Calls{"[INFO] [kr_engine::platform::windows::engine] Korvendal 后台引擎正在清理资源并退出",
                   "[INFO] [kr_engine::platform::windows::engine] Korvendal 后台引擎已安全退出"}));
  // The receiver went last: the queued command gets no answer, a new one is refused.
  EXPECT_FALSE(ctx.commands);
  std::optional<IpcResponse> none;
  EXPECT_EQ(queued.wait_until(std::chrono::steady_clock::now(), none), OneShot<IpcResponse>::Status::closed);
  EXPECT_FALSE(sender.send(EngineCommand{}));
}

TEST_F(LoopFixture, ShutdownCommandEndsAfterTheTurnsCommandsWithoutMounting) {
  auto [sender, receiver] = make_command_channel();
  ctx.commands.emplace(std::move(receiver));
  auto shutdown = queue_command(sender, "shutdown");
  auto reload = queue_command(sender, "reload");  // asks for a mount that never comes
  platform.batches = {{{EngineEventKind::CommandQueued}}};
  EngineHandles handles = platform.start();
  run_engine_loop(ctx, handles);
  EXPECT_TRUE(answered(shutdown));
  EXPECT_TRUE(answered(reload)) << "the turn's commands are all answered before the teardown";
  EXPECT_EQ(mounts(), 0);
  ASSERT_FALSE(platform.calls.empty());
  EXPECT_EQ(platform.calls.front(), "register_hotkeys off") << "no wait, no mount";
}

// A document the engine replaces is freed once the reply went out, not
// while the caller waits for it: freeing a large library takes tens of
// milliseconds. Nothing replaced outlives the turn.
TEST_F(LoopFixture, ReplacedDocumentsAreFreedAfterTheReply) {
  auto [sender, receiver] = make_command_channel();
  ctx.commands.emplace(std::move(receiver));
  const std::weak_ptr<const kr::core::Config> first = state.config;
  EngineCommand direct;
  direct.method = "next";
  EXPECT_FALSE(handle_engine_command(ctx, direct, loop).error);
  EXPECT_FALSE(first.expired()) << "the command leaves the freeing to the loop";
  EXPECT_NE(state.config, first.lock());

  const std::weak_ptr<const kr::core::Config> second = state.config;
  auto next = queue_command(sender, "next");
  platform.batches = {{{EngineEventKind::CommandQueued}}};
  ASSERT_TRUE(engine_turn(ctx, loop));
  EXPECT_TRUE(answered(next));
  EXPECT_EQ(mounts(), 1);
  EXPECT_TRUE(first.expired());
  EXPECT_TRUE(second.expired());
  EXPECT_TRUE(state.retired_configs.empty());
  EXPECT_EQ(*state.config, store.file);
}

TEST_F(LoopFixture, CloseEventStopsTheLoop) {
  platform.batches = {{{EngineEventKind::Close}}};
  EXPECT_FALSE(engine_turn(ctx, loop));
}

TEST_F(LoopFixture, FramesArmTheTimerAndALostDeviceMountsNextTurnWithoutWaiting) {
  store.file.wallpapers.push_back(test::item("page", WallpaperKind::web));  // drawn live
  store.file.settings.fps_limit = 144;
  mount_showing("page");
  gpu.lost_presents = 1;
  ASSERT_TRUE(engine_turn(ctx, loop));
  EXPECT_TRUE(platform.calls.empty()) << "no wait after a lost device";
  EXPECT_TRUE(loop.reapply);
  ASSERT_TRUE(engine_turn(ctx, loop));
  EXPECT_EQ(mounts(), 1);
  EXPECT_EQ(platform.calls, (Calls{"register_hotkeys on", "arm 6944400", "wait 1000 frame"}));
  ASSERT_EQ(gpu.chains.size(), 2u);
  EXPECT_EQ(gpu.chains[0]->presents, 1) << "the new surfaces drew their first frame";
  EXPECT_FALSE(loop.reapply);
}

// The device is still drawing for three looks at the fences; commands
// arrive with the first wait. They are answered while the frame is in
// flight, and the frame is presented once after that, in surface order. A
// command that asks for a mount has it at once, before anything else is
// answered; the surfaces' frame is dropped with them.
TEST_F(LoopFixture, CommandsAreAnsweredWhileTheDeviceDrawsTheFrame) {
  store.file.wallpapers.push_back(test::item("page", WallpaperKind::web));  // drawn live
  store.file.settings.fps_limit = 144;
  const Calls in_flight{"submit", "submit", "wait 1", "wait 1", "wait 1"};
  const Calls presents{"present", "present"};
  const Calls paced{"arm 6944400", "wait 1000 frame"};
  struct Case {
    std::vector<std::string> methods;
    bool runs_on;
    Calls calls;      // of the turn that meets the commands
    bool mounted;     // within that turn
    bool draws_next;  // the next turn draws a frame again
  };
  const Case cases[] = {
      {{"status"}, true, in_flight + presents + paced, false, true},
      {{"pause"}, true, in_flight + presents + paced, false, false},
      // The redraw of a paused surface goes into the frame in flight: still one present.
      {{"pause", "taskbar"},
       true,
       Calls{"submit", "submit", "wait 1", "submit", "submit", "wait 1", "wait 1"} + presents + paced,
       false,
       false},
      // The next wallpaper is a missing picture: a message, no frames.
      {{"next"}, true, Calls{"submit", "submit", "wait 1", "register_hotkeys on", "wait 1000"}, true, false},
      {{"shutdown"}, false, Calls{"submit", "submit", "wait 1"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.methods.front() + std::to_string(c.methods.size()));
    state.flags.pause = {};
    loop = {};
    mount_showing("page");
    ASSERT_TRUE(engine_turn(ctx, loop));  // the first frame: every surface has one
    auto [sender, receiver] = make_command_channel();
    ctx.commands.emplace(std::move(receiver));
    std::vector<OneShot<IpcResponse>::Receiver> answers;
    platform.during_wait = [&] {
      if (!answers.empty()) return;
      for (const auto& method : c.methods) answers.push_back(queue_command(sender, method));
      platform.batches = {{{EngineEventKind::CommandQueued}}};
    };
    platform.calls.clear();
    gpu.log = &platform.calls;
    gpu.drawing_polls = 3;
    bool answered_before_present = false;
    gpu.before_present = [&] {
      if (!answered_before_present) answered_before_present = answered(answers.back());
    };
    const int before = mounts();
    test::TestChain* first = gpu.chains[0];

    EXPECT_EQ(engine_turn(ctx, loop), c.runs_on);
    platform.during_wait = nullptr;
    gpu.before_present = nullptr;
    gpu.log = nullptr;
    ctx.commands.reset();
    EXPECT_EQ(platform.calls, c.calls);
    EXPECT_EQ(mounts(), before + (c.mounted ? 1 : 0));
    EXPECT_FALSE(loop.reapply);
    ASSERT_EQ(answers.size(), c.methods.size());
    if (!c.runs_on) continue;
    EXPECT_FALSE(frame_in_flight(state));
    if (c.mounted) {
      EXPECT_TRUE(answered(answers.back()));
    } else {
      EXPECT_TRUE(answered_before_present);
      EXPECT_EQ(first->presents, 2) << "the first frame and this one";
    }
    platform.calls.clear();
    ASSERT_TRUE(engine_turn(ctx, loop));
    EXPECT_EQ(platform.calls.back(), c.draws_next ? "wait 1000 frame" : "wait 1000");
  }
}

TEST_F(LoopFixture, HotkeysActAndUnknownIdsAreIgnored) {
  store.file.assignments = {{"*", "a", FitMode::cover}};
  state.config = std::make_shared<kr::core::Config>(store.file);
  state.flags.pause = {123, true};
  for (std::uint32_t id : {0u, 6u, 99u}) {
    handle_engine_event({EngineEventKind::Hotkey, false, static_cast<Hotkey>(id)}, ctx, loop);
  }
  EXPECT_EQ(store.saves, 0);
  EXPECT_FALSE(loop.reapply);
  EXPECT_TRUE(state.flags.pause.manual_paused);

  handle_engine_event({EngineEventKind::Hotkey, false, Hotkey::TogglePause}, ctx, loop);
  EXPECT_FALSE(state.flags.pause.manual_paused);
  EXPECT_FALSE(state.flags.pause.timed_pause_until_ms);

  struct Case {
    Hotkey hotkey;
    bool reapply;
    bool new_wallpaper;
  };
  const Case saving[] = {{Hotkey::ToggleDesktopIcons, false, false},
                         {Hotkey::ToggleMute, true, false},
                         {Hotkey::NextWallpaper, true, true},
                         {Hotkey::RandomWallpaper, true, true}};
  for (const Case& c : saving) {
    SCOPED_TRACE(static_cast<int>(c.hotkey));
    loop = {};
    const int saves = store.saves;
    const std::string shown = store.file.assignments.front().wallpaper_id;
    handle_engine_event({EngineEventKind::Hotkey, false, c.hotkey}, ctx, loop);
    EXPECT_EQ(store.saves, saves + 1);
    EXPECT_EQ(loop.reapply, c.reapply);
    EXPECT_EQ(store.file.assignments.front().wallpaper_id != shown, c.new_wallpaper);
  }
  EXPECT_FALSE(desktop.icons_visible);
  EXPECT_TRUE(store.file.settings.audio) << "sound was off, so the toggle turned it on";
}

TEST_F(LoopFixture, RepaintRequestsRedrawUnlessLockedOrDarkOrJustMounted) {
  mount_showing("a");
  const int mounted = desktop.restacks;
  platform.batches = {{{EngineEventKind::Repaint}, {EngineEventKind::Repaint}}};
  ASSERT_TRUE(engine_turn(ctx, loop));
  EXPECT_EQ(desktop.restacks, mounted + 1) << "one redraw for the turn's requests";
  state.flags.session_locked = true;
  platform.batches = {{{EngineEventKind::Repaint}}};
  ASSERT_TRUE(engine_turn(ctx, loop));
  EXPECT_EQ(desktop.restacks, mounted + 1);
  EXPECT_FALSE(loop.repaint) << "the request is used up either way";
  state.flags.session_locked = false;
  loop.reapply = true;
  platform.batches = {{{EngineEventKind::Repaint}}};
  ASSERT_TRUE(engine_turn(ctx, loop));
  EXPECT_EQ(mounts(), 1);
  EXPECT_EQ(desktop.restacks, mounted + 2) << "the mount's own stacking, no redraw after it";
}

TEST_F(LoopFixture, ScheduleChangeOnTheTickSetsReapply) {
  state.base_assignments = {{"*", "b", FitMode::cover}};  // what the last mount read; nothing applied yet
  engine_tick(ctx, loop);
  EXPECT_TRUE(loop.reapply);
}

}  // namespace
}  // namespace kr::engine
