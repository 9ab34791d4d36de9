/*
 * Opens the tray menu and carries out what the user picks from it. open_tray_menu takes a snapshot
 * of the engine state and stores the listed profile ids in the loop control; carry_out_tray_choice
 * later uses those ids to resolve a choice. Effects on the main loop go through its running and
 * reapply flags.
 */
#include "kr/engine/tray/tray.hpp"

#include "kr/engine/control/engine_commands.hpp"
#include "kr/engine/runtime/engine_context.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

TrayMenuState tray_menu_state(const EngineState& state, std::uint64_t now_unix_ms, bool icons_hidden) {
  TrayMenuState out;
  const PauseFlags& pause = state.flags.pause;
  out.paused = pause.manual_paused;
  // An end time counts only while the manual pause is on, so a leftover one shows no remaining
  // minutes.
  out.timed = pause.manual_paused && pause.timed_pause_until_ms.has_value();
  if (out.timed) out.remaining_minutes = remaining_pause_minutes(*pause.timed_pause_until_ms, now_unix_ms);
  out.muted = !state.config->settings.audio;
  out.icons_hidden = icons_hidden;
  out.profiles = profile_menu_entries(state.config->profiles);
  out.active_profile_id = state.config->active_profile_id;
  return out;
}

void open_tray_menu(EngineContext& ctx, LoopControl& loop) {
  const auto list = ctx.desktop().find_desktop_icon_list();
  // If the icon list can't be found, the icons count as shown.
  const bool icons_hidden = list && !ctx.desktop().icon_list_visible(*list);
  const TrayMenuState state = tray_menu_state(ctx.state, ctx.clock.unix_ms(), icons_hidden);
  // Menu ids carry only a position, so the ids are kept in the order shown; a profile list that
  // changes while the menu is open can't shift the choice to another profile.
  loop.tray_profile_ids.clear();
  for (const ProfileMenuEntry& p : state.profiles) loop.tray_profile_ids.push_back(p.id);
  ctx.platform.show_tray_menu(build_tray_menu(state));
}

void carry_out_tray_choice(std::uint32_t id, EngineContext& ctx, LoopControl& loop) {
  using A = TrayAction::Kind;
  const TrayAction action = tray_choice_action(id, loop.tray_profile_ids.size());
  switch (action.kind) {
    case A::Nothing:
      return;
    case A::LaunchUi:
      ctx.platform.launch_ui_process();
      return;
    case A::Hotkey:
      handle_hotkey(action.hotkey, ctx, loop);
      return;
    case A::Quit:
      loop.running = false;
      return;
    case A::ApplyProfile: {
      const auto applied = apply_profile_from_tray(ctx, loop.tray_profile_ids[action.profile_index]);
      if (applied && applied->second) loop.reapply = true;
      return;
    }
    case A::PauseFor: {
      PauseFlags& pause = ctx.state.flags.pause;
      pause.manual_paused = true;
      pause.timed_pause_until_ms = timed_pause_end_ms(ctx.clock.unix_ms(), action.minutes);
      log_info(log_target::engine, "壁纸已暂停 {} 分钟", action.minutes);
      // Called last, after both pause fields are set, so that the policy sees the new pause as a
      // timed one.
      evaluate_pause_policy(ctx);
      return;
    }
  }
}

}  // namespace kr::engine
