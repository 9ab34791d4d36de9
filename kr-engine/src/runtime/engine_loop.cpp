#include "kr/engine/runtime/engine_loop.hpp"

#include <algorithm>
#include <utility>

#include "kr/engine/control/engine_commands.hpp"
#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/runtime/engine_context.hpp"
#include "kr/engine/runtime/log.hpp"
#include "kr/engine/tray/tray.hpp"

namespace kr::engine {

using namespace std::chrono_literals;

std::uint64_t SystemClock::unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

bool expire_timed_pause(PauseFlags& pause, std::uint64_t now_unix_ms) {
  if (!pause.timed_pause_until_ms || !pause.manual_paused || now_unix_ms < *pause.timed_pause_until_ms) {
    return false;
  }
  pause.timed_pause_until_ms.reset();
  pause.manual_paused = false;
  log_info(log_target::engine, "定时暂停已到期，壁纸自动恢复播放");
  return true;
}

std::uint32_t target_frame_rate(std::uint32_t frame_rate_cap, const std::vector<std::uint32_t>& refresh_hz) {
  std::uint32_t fps = frame_rate_cap;
  if (fps == 0) {
    fps = refresh_hz.empty() ? 60 : *std::max_element(refresh_hz.begin(), refresh_hz.end());
    if (fps < 25) fps = 24;
  }
  return std::min<std::uint32_t>(fps, 240);
}

namespace {

std::uint32_t frame_rate_of(const EngineState& state) {
  std::vector<std::uint32_t> hz;
  for (const MonitorInfo& m : state.monitors) hz.push_back(m.refresh_hz);
  return kr::engine::target_frame_rate(state.frame_rate_cap, hz);
}

}  // namespace

void handle_hotkey(Hotkey hotkey, EngineContext& ctx, LoopControl& loop) {
  switch (hotkey) {
    case Hotkey::NextWallpaper:
      rotate_next_wallpaper(ctx);
      loop.reapply = true;
      return;
    case Hotkey::RandomWallpaper:
      pick_random_wallpaper(ctx);
      loop.reapply = true;
      return;
    case Hotkey::TogglePause: {
      PauseFlags& pause = ctx.state.flags.pause;
      pause.manual_paused = !pause.manual_paused;
      pause.timed_pause_until_ms.reset();
      evaluate_pause_policy(ctx);
      return;
    }
    case Hotkey::ToggleMute:
      // Mutes when sound is on, turns sound on when muted.
      set_wallpaper_muted(ctx, ctx.state.config->settings.audio);
      loop.reapply = true;
      return;
    case Hotkey::ToggleDesktopIcons:
      flip_desktop_icons(ctx);
      return;
  }
  // Any other id is not one of ours.
}

namespace {

// Commands queued by the control channel, answered in arrival order.
void handle_commands(EngineContext& ctx, LoopControl& loop) {
  if (!ctx.commands) return;
  while (auto command = ctx.commands->try_receive()) {
    command->reply.send(handle_engine_command(ctx, *command, loop));
    ctx.state.retired_configs.clear();
  }
}

// Pumped events and queued commands, as at the start of a turn; false when
// the engine must stop (a quit in the pump, or a handler cleared the
// running flag).
bool serve_turn_input(EngineContext& ctx, LoopControl& loop) {
  const PumpResult pumped = ctx.platform.pump();
  if (pumped.quit) return false;
  loop.running = true;
  for (const EngineEvent& event : pumped.events) handle_engine_event(event, ctx, loop);
  handle_commands(ctx, loop);
  return loop.running;
}

enum class Served : std::uint8_t { Drawn, MountAsked, Stop };

// While the device draws the submitted frame the engine thread is free:
// it keeps answering the window system and the control channel, looking at
// the frame's fences after each wait (which ends early on any message or
// command, and, when the device tells, once the frame is drawn; otherwise
// the waits are short). It stops early when what it served asks for a mount: as with a
// request taken at the start of a turn, the mount comes before anything
// else is answered (a "status" right after a "next" sees the new surfaces).
// A repaint or a deadline waits for the next turn, as after a frame's wait.
Served serve_while_drawing(EngineContext& ctx, LoopControl& loop) {
  while (frame_in_flight(ctx.state) && !frame_drawn(ctx.state)) {
    ctx.platform.wait(frame_drawn_is_told(ctx.state) ? drawing_told_wait : drawing_poll, false);
    if (!serve_turn_input(ctx, loop)) return Served::Stop;
    if (loop.reapply) return Served::MountAsked;
  }
  return Served::Drawn;
}

void mount(EngineContext& ctx) {
  build_surfaces(ctx);
  ctx.platform.register_hotkeys(ctx.state.config->settings.hotkeys_enabled);
}

}  // namespace

void handle_engine_event(const EngineEvent& event, EngineContext& ctx, LoopControl& loop) {
  switch (event.kind) {
    case EngineEventKind::TaskbarCreated:
      log_info(log_target::engine, "收到 TaskbarCreated（Explorer 重启），1 秒后重新挂载桌面");
      ctx.taskbar().forget_saved_taskbar_state();
      ctx.platform.add_tray_icon();
      loop.set_deadline(ctx.clock.now(), shell_restart_delay);
      break;
    case EngineEventKind::DisplayChange:
      log_info(log_target::engine, "收到显示器或 DPI 变化事件，等待桌面宿主稳定后重载");
      loop.set_deadline(ctx.clock.now(), display_change_delay);
      break;
    case EngineEventKind::Session:
    case EngineEventKind::DisplayPower: {
      EngineFlags& flags = ctx.state.flags;
      bool& field = event.kind == EngineEventKind::Session ? flags.session_locked : flags.display_off;
      const bool was = field;
      field = event.flag;
      evaluate_pause_policy(ctx);
      if (!event.flag) {
        if (was && ctx.state.config->schedule.rotate_on_unlock) {
          rotate_next_wallpaper(ctx);
          loop.reapply = true;
        } else {
          redraw_static_surfaces(ctx);
        }
      }
      break;
    }
    case EngineEventKind::Tick:
      engine_tick(ctx, loop);
      break;
    case EngineEventKind::CommandQueued:
      break;  // taken from the command queue in the same turn
    case EngineEventKind::TrayMenu:
      open_tray_menu(ctx, loop);
      break;
    case EngineEventKind::TrayDoubleClick:
      ctx.platform.launch_ui_process();
      break;
    case EngineEventKind::TrayChoice:
      carry_out_tray_choice(event.choice, ctx, loop);
      break;
    case EngineEventKind::Hotkey:
      handle_hotkey(event.hotkey, ctx, loop);
      break;
    case EngineEventKind::Close:
      loop.running = false;
      break;
    case EngineEventKind::Repaint:
      loop.repaint = true;
      break;
  }
}

void engine_tick(EngineContext& ctx, LoopControl& loop) {
  if (loop.deadline && ctx.clock.now() >= *loop.deadline) {
    loop.reapply = true;
    loop.deadline.reset();
  }
  if (check_schedule_change(ctx)) loop.reapply = true;
  auto_hide_icons_on_idle(ctx, [&ctx] { return ctx.platform.idle_time(); });
  expire_timed_pause(ctx.state.flags.pause, ctx.clock.unix_ms());

  const std::uint32_t n = loop.host_check_counter + 1;
  if (n < 3 || loop.deadline || loop.reapply) {
    loop.host_check_counter = n;
  } else {
    loop.host_check_counter = 0;
    if (check_desktop_host(ctx)) loop.set_deadline(ctx.clock.now(), host_lost_delay);
  }

  const EngineFlags& flags = ctx.state.flags;
  if (!flags.session_locked && !flags.display_off) refresh_taskbar_look(ctx);
  evaluate_pause_policy(ctx);
}

bool engine_turn(EngineContext& ctx, LoopControl& loop) {
  if (!serve_turn_input(ctx, loop)) return false;

  // Input served while a frame was drawn goes on from here, as a turn's own does.
  for (;;) {
    bool mounted = false;
    if (loop.deadline && ctx.clock.now() >= *loop.deadline) {
      mount(ctx);
      loop.deadline.reset();
      mounted = true;
    } else if (loop.reapply) {
      mount(ctx);
      mounted = true;
    }

    // A mount has drawn every surface anew: repaints asked for before it are done.
    const bool repaint = std::exchange(loop.repaint, false) && !mounted;
    const EngineFlags& flags = ctx.state.flags;
    if (repaint && !flags.session_locked && !flags.display_off) redraw_static_surfaces(ctx);

    if (!needs_frame(ctx.state, ctx.clock.now())) {
      loop.reapply = false;
      // What the turn replaced without a reply waiting (a mount, a hotkey).
      ctx.state.retired_configs.clear();
      ctx.platform.wait(loop.deadline ? 250ms : 1000ms, false);
      return true;
    }
    if (submit_frame(ctx) == FrameResult::DeviceLost) {
      loop.reapply = true;
      return true;  // next turn mounts again without waiting
    }
    // Cleared before serving: a handler that asks for a mount keeps it.
    loop.reapply = false;
    const Served served = serve_while_drawing(ctx, loop);
    if (served == Served::Stop) return false;
    if (served == Served::MountAsked) {
      // The surfaces go with the mount: their frame is not shown.
      abandon_frame(ctx.state);
      continue;
    }
    if (finish_frame(ctx) == FrameResult::DeviceLost) {
      loop.reapply = true;
      return true;
    }
    const std::uint32_t fps = std::max<std::uint32_t>(1, frame_rate_of(ctx.state));
    // Relative due time: the period is the drawing time plus 1/fps.
    (void)ctx.platform.arm_frame_timer(std::chrono::nanoseconds((10'000'000 / fps) * 100));
    ctx.state.retired_configs.clear();
    ctx.platform.wait(1000ms, true);
    return true;
  }
}

void shutdown_engine(EngineContext& ctx, EngineHandles& handles) {
  log_info(log_target::engine, "Korvendal 后台引擎正在清理资源并退出");
  ctx.platform.register_hotkeys(false);
  handles.control_channel.stop();
  shutdown_engine_state(ctx);
  handles.audio_capture.stop();
  ctx.platform.remove_tray_icon();
  handles.frame_timer.stop();
  handles.tick_timer.stop();
  handles.session_notifications.stop();
  handles.message_window.stop();
  handles.single_instance.stop();
  log_info(log_target::engine, "Korvendal 后台引擎已安全退出");
  ctx.commands.reset();
}

void run_engine_loop(EngineContext& ctx, EngineHandles& handles) {
  LoopControl loop;
  while (engine_turn(ctx, loop)) {
  }
  shutdown_engine(ctx, handles);
}

}  // namespace kr::engine
