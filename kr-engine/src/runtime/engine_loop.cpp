#include "kr/engine/runtime/engine_loop.hpp"

#include <algorithm>
#include <atomic>
#include <deque>

#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

using namespace std::chrono_literals;

std::uint64_t SystemClock::unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {
std::deque<EngineEvent>& event_queue() {
  thread_local std::deque<EngineEvent> queue;
  return queue;
}
std::atomic<bool> g_surface_repaint{false};
}  // namespace

void request_surface_repaint() { g_surface_repaint.store(true); }
bool take_surface_repaint() { return g_surface_repaint.exchange(false); }

void push_engine_event(EngineEvent event) { event_queue().push_back(event); }

std::vector<EngineEvent> drain_engine_events() {
  auto& queue = event_queue();
  std::vector<EngineEvent> out(queue.begin(), queue.end());
  queue.clear();
  return out;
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

void handle_engine_event(EngineEvent event, Clock& clock, EngineActions& actions, LoopControl& loop) {
  switch (static_cast<EngineEventKind>(event.kind())) {
    case EngineEventKind::TaskbarCreated:
      log_info(log_target::engine, "收到 TaskbarCreated（Explorer 重启），1 秒后重新挂载桌面");
      actions.forget_saved_taskbar_state();
      actions.add_tray_icon();
      loop.set_deadline(clock.now(), shell_restart_delay);
      break;
    case EngineEventKind::DisplayChange:
      log_info(log_target::engine, "收到显示器或 DPI 变化事件，等待桌面宿主稳定后重载");
      loop.set_deadline(clock.now(), display_change_delay);
      break;
    case EngineEventKind::Session:
    case EngineEventKind::DisplayPower: {
      EngineFlags& flags = actions.flags();
      bool& field = static_cast<EngineEventKind>(event.kind()) == EngineEventKind::Session ? flags.session_locked
                                                                                          : flags.display_off;
      const bool was = field;
      field = event.flag();
      actions.evaluate_pause_policy();
      if (!event.flag()) {
        if (was && actions.rotate_on_unlock()) {
          actions.rotate_next_wallpaper();
          loop.reapply = true;
        } else {
          actions.redraw_static_surfaces();
        }
      }
      break;
    }
    case EngineEventKind::Tick:
      engine_tick(clock, actions, loop);
      break;
    case EngineEventKind::CommandQueued:
      break;  // taken from the command queue in the same turn
    case EngineEventKind::TrayMenu:
      actions.show_tray_menu(loop);
      break;
    case EngineEventKind::TrayDoubleClick:
      actions.launch_ui_process();
      break;
    case EngineEventKind::Hotkey:
      switch (event.hotkey_id()) {
        case 1:
          actions.rotate_next_wallpaper();
          loop.reapply = true;
          break;
        case 2:
          actions.pick_random_wallpaper();
          loop.reapply = true;
          break;
        case 3: {
          PauseFlags& pause = actions.flags().pause;
          pause.manual_paused = !pause.manual_paused;
          pause.timed_pause_until_ms.reset();
          actions.evaluate_pause_policy();
          break;
        }
        case 4:
          actions.toggle_wallpaper_muted();
          loop.reapply = true;
          break;
        case 5:
          actions.flip_desktop_icons();
          break;
        default:
          break;
      }
      break;
    case EngineEventKind::Close:
      loop.running = false;
      break;
  }
}

void engine_tick(Clock& clock, EngineActions& actions, LoopControl& loop) {
  if (loop.deadline && clock.now() >= *loop.deadline) {
    loop.reapply = true;
    loop.deadline.reset();
  }
  if (actions.check_schedule_change()) loop.reapply = true;
  actions.auto_hide_icons_on_idle();
  expire_timed_pause(actions.flags().pause, clock.unix_ms());

  const std::uint32_t n = loop.host_check_counter + 1;
  if (n < 3 || loop.deadline || loop.reapply) {
    loop.host_check_counter = n;
  } else {
    loop.host_check_counter = 0;
    if (actions.check_desktop_host()) loop.set_deadline(clock.now(), host_lost_delay);
  }

  const EngineFlags& flags = actions.flags();
  if (!flags.session_locked && !flags.display_off) actions.refresh_taskbar_look();
  actions.evaluate_pause_policy();
}

bool engine_turn(EnginePlatform& platform, Clock& clock, EngineActions& actions, LoopControl& loop) {
  if (!platform.pump()) return false;
  loop.running = true;
  for (EngineEvent event : drain_engine_events()) handle_engine_event(event, clock, actions, loop);
  actions.handle_commands(loop);
  if (!loop.running) return false;

  if (loop.deadline && clock.now() >= *loop.deadline) {
    actions.build_surfaces();
    actions.register_hotkeys(actions.hotkeys_enabled());
    loop.deadline.reset();
  } else if (loop.reapply) {
    actions.build_surfaces();
    actions.register_hotkeys(actions.hotkeys_enabled());
  }

  const EngineFlags& flags = actions.flags();
  if (take_surface_repaint() && !flags.session_locked && !flags.display_off) actions.redraw_static_surfaces();

  if (actions.needs_frame()) {
    if (actions.render_frame()) {
      loop.reapply = true;
      return true;  // next turn mounts again without waiting
    }
    loop.reapply = false;
    const std::uint32_t fps = std::max<std::uint32_t>(1, actions.target_frame_rate());
    // Relative due time: the period is the drawing time plus 1/fps.
    (void)platform.arm_frame_timer(std::chrono::nanoseconds((10'000'000 / fps) * 100));
    platform.wait(1000ms, true);
  } else {
    loop.reapply = false;
    platform.wait(loop.deadline ? 250ms : 1000ms, false);
  }
  return true;
}

void shutdown_engine(EnginePlatform& platform, EngineActions& actions) {
  log_info(log_target::engine, "Korvendal 后台引擎正在清理资源并退出");
  actions.register_hotkeys(false);
  actions.stop_control_channel();
  actions.shutdown_engine_state();
  actions.remove_tray_icon();
  platform.close_frame_timer();
  platform.stop_tick_timer();
  platform.unregister_session_notifications();
  platform.close_message_window();
  platform.release_single_instance();
  log_info(log_target::engine, "Korvendal 后台引擎已安全退出");
  actions.drop_command_receiver();
}

void run_engine_loop(EnginePlatform& platform, Clock& clock, EngineActions& actions) {
  LoopControl loop;
  while (engine_turn(platform, clock, actions, loop)) {
  }
  shutdown_engine(platform, actions);
}

}  // namespace kr::engine
