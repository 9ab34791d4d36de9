/*
 * Carries out the engine's commands, whether they come from a control message or from the engine's
 * own callers, and answers the messages. Changes to the configuration mostly go through the store
 * as a transaction, and the saved document then replaces the one in the engine state. Choosing a
 * wallpaper changes only the configuration or the playlist offset; the screens follow when the
 * loop acts on the `reapply` flag that the command handler sets. Pause, taskbar and icon commands
 * take effect directly.
 */
#include "kr/engine/control/engine_commands.hpp"

#include <algorithm>

#include "kr/core/model/desktop_profile.hpp"
#include "kr/core/model/library.hpp"
#include "kr/engine/audio/audio.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

namespace json = kr::core::json;
using kr::core::Assignment;
using kr::core::Config;
using kr::core::LayoutMode;
using kr::core::SharedConfig;

namespace {

// The number is odd, so multiplying it by different 64-bit counters gives different products, even
// after they wrap.
constexpr std::uint64_t golden_gamma = 0x9E3779B97F4A7C15ull;

// One engine-side transaction over the engine's own document, which the
// store may change in place (it then already is the saved one); a failure
// is logged and answered as none.
std::optional<SharedConfig> transact(EngineContext& ctx, std::string_view what,
                                     const std::function<void(Config&)>& change) {
  auto saved = ctx.store.transact(change, ctx.state.config);
  if (!saved) {
    log_warn(log_target::engine, "引擎保存配置失败 ({}): {}", what, saved.error().message);
    // Each caller decides what a failed save means: next and random leave the state as it was,
    // while mute and the icons still apply the setting in memory.
    return std::nullopt;
  }
  return std::move(*saved);
}

// A per-monitor layout whose assignments all name every monitor is handled as a single shared
// wallpaper.
bool per_monitor_case(const Config& c) {
  return c.layout == LayoutMode::perMonitor &&
         std::any_of(c.assignments.begin(), c.assignments.end(),
                     [](const Assignment& a) { return a.monitor_id != kr::core::all_monitors; });
}

// A playlist rotates only when it exists and has something to show; otherwise
// "next" moves the assignments as it does without a playlist.
bool playlist_active(const Config& c) {
  if (!c.schedule.playlist_enabled || !c.schedule.active_playlist_id) return false;
  return std::any_of(c.playlists.begin(), c.playlists.end(), [&](const kr::core::Playlist& p) {
    return p.id == *c.schedule.active_playlist_id && !p.wallpaper_ids.empty();
  });
}

// Reads what was last applied rather than what the configuration lists; the first assignment
// stands for the whole desktop. None before anything is applied.
std::optional<std::string> shown_wallpaper(const EngineState& s) {
  if (s.applied_assignments.empty()) return std::nullopt;
  return s.applied_assignments.front().wallpaper_id;
}

}  // namespace

void rotate_next_wallpaper(EngineContext& ctx) {
  EngineState& s = ctx.state;
  if (playlist_active(*s.config)) {
    // Only the offset moves; nothing is saved and the assignments stay as they are.
    ++s.playlist_offset;
    return;
  }
  const auto shown = shown_wallpaper(s);
  // Tells a transaction that altered the document from one that returned early, such as with an
  // empty library; only the first kind replaces the state's configuration.
  bool changed = false;
  auto saved = transact(ctx, "next", [&](Config& c) {
    if (c.wallpapers.empty()) return;
    if (per_monitor_case(c)) {
      for (Assignment& a : c.assignments) {
        // Each monitor steps on from its own wallpaper, so monitors showing different ones advance
        // separately. An assignment for which no next id is found keeps its own.
        if (auto next = kr::core::next_wallpaper_id(c.wallpapers, a.wallpaper_id)) a.wallpaper_id = *next;
      }
      changed = true;
      return;
    }
    // The wallpaper applied now is the starting point, and the first assignment serves only when
    // nothing has been applied. If neither exists, the model's function is called with no current
    // id.
    std::optional<std::string> current = shown;
    if (!current && !c.assignments.empty()) current = c.assignments.front().wallpaper_id;
    const auto next = kr::core::next_wallpaper_id(c.wallpapers, current);
    if (!next) return;
    if (c.assignments.empty()) {
      // With no assignment to change, one is made for all monitors so that the choice has
      // somewhere to live.
      c.assignments.push_back({std::string(kr::core::all_monitors), *next, kr::core::FitMode::cover});
    } else {
      c.assignments.front().wallpaper_id = *next;
    }
    changed = true;
  });
  if (saved && changed) replace_config(s, std::move(*saved));
}

void pick_random_wallpaper(EngineContext& ctx) {
  EngineState& s = ctx.state;
  ++s.random_counter;
  const auto t = static_cast<std::uint64_t>(ctx.schedule_now().unix_secs);
  // The counter keeps two picks within the same second from sharing a seed, while the time varies
  // the seed between runs that begin with the same count. Overflow only wraps, as the arithmetic
  // is unsigned.
  const std::uint64_t seed = (s.random_counter * golden_gamma) ^ (t * 0x9E3779B1ull);
  const auto shown = shown_wallpaper(s);
  bool changed = false;
  auto saved = transact(ctx, "random", [&](Config& c) {
    if (c.wallpapers.empty()) return;
    if (per_monitor_case(c)) {
      // `picked` lists the ids already given out, and `picks` has one entry per assignment, empty
      // ones included, so that its indexes match the assignments.
      std::vector<std::string> picked;
      std::vector<std::optional<std::string>> picks;
      for (std::size_t k = 0; k < c.assignments.size(); ++k) {
        const std::uint64_t seed_k = seed + (k + 1) * golden_gamma;
        const std::string& own = c.assignments[k].wallpaper_id;
        std::vector<const std::string*> candidates;
        for (const auto& item : c.wallpapers) {
          // Leaves out the monitor's own wallpaper and those already picked, so monitors get
          // different ones while there are enough. With A, B and C on two monitors showing A and
          // B, a first pick of C leaves only A for the second.
          if (item.id != own && std::find(picked.begin(), picked.end(), item.id) == picked.end()) {
            candidates.push_back(&item.id);
          }
        }
        std::optional<std::string> pick;
        if (candidates.size() == 1) {
          pick = *candidates.front();
        } else if (candidates.size() > 1) {
          // The model's draw adds the golden gamma to its seed itself.
          pick = *candidates[kr::core::splitmix64_index(seed_k, candidates.size())];
        } else {
          // Nothing unused is left, for instance when two wallpapers serve three monitors, so the
          // pick is made without regard to the other monitors.
          pick = kr::core::random_wallpaper_id(c.wallpapers, own, seed_k);
        }
        if (pick) picked.push_back(*pick);
        picks.push_back(std::move(pick));
      }
      for (std::size_t k = 0; k < c.assignments.size(); ++k) {
        if (picks[k]) c.assignments[k].wallpaper_id = *picks[k];
      }
      changed = true;
      return;
    }
    // The same starting point as for the next wallpaper: the applied one, otherwise the first
    // assignment.
    std::optional<std::string> current = shown;
    if (!current && !c.assignments.empty()) current = c.assignments.front().wallpaper_id;
    const auto pick = kr::core::random_wallpaper_id(c.wallpapers, current, seed);
    if (!pick) return;
    if (c.assignments.empty()) {
      c.assignments.push_back({std::string(kr::core::all_monitors), *pick, kr::core::FitMode::cover});
    } else {
      c.assignments.front().wallpaper_id = *pick;
    }
    changed = true;
  });
  if (saved && changed) replace_config(s, std::move(*saved));
}

// The setting stores whether sound is on, the opposite of `muted`.
void set_wallpaper_muted(EngineContext& ctx, bool muted) {
  const bool audio = !muted;
  if (auto saved = transact(ctx, "mute", [audio](Config& c) { c.settings.audio = audio; })) {
    replace_config(ctx.state, std::move(*saved));
  } else {
    // The save failed, so the setting is changed in the state's document alone and still holds
    // while the engine uses that document.
    ctx.store.own(ctx.state.config).settings.audio = audio;
  }
}

bool flip_desktop_icons(EngineContext& ctx) {
  EngineState& s = ctx.state;
  // A choice made by hand ends the automatic hiding, whichever way the setting turns.
  s.icons_auto_hidden = false;
  const bool old = s.config->settings.hide_desktop_icons;
  const bool now = !old;
  if (auto saved = transact(ctx, "toggle_icons", [now](Config& c) { c.settings.hide_desktop_icons = now; })) {
    replace_config(s, std::move(*saved));
  } else {
    ctx.store.own(s.config).settings.hide_desktop_icons = now;
  }
  // The old value of "hidden" is the new value of "shown": icons that were hidden (true) are now
  // to be shown (true). It runs even when the save failed, so the desktop matches the setting in
  // memory.
  show_desktop_icons(ctx, old);
  return now;
}

// Gives the saved document and whether the profile was found. The engine state is left alone; the
// caller has to mount the document.
kr::core::Result<std::pair<SharedConfig, bool>> apply_profile_from_tray(EngineContext& ctx,
                                                                        std::string_view profile_id) {
  bool found = false;
  // The engine's document stays as it is (the mount reads the new one), so
  // the change is made on a document of the store's.
  SharedConfig none;
  auto saved = ctx.store.transact([&](Config& c) { found = kr::core::apply_profile(c, profile_id); }, none);
  if (!saved) {
    log_warn(log_target::engine, "引擎保存配置失败 ({}): {}", "profile", saved.error().message);
    return std::unexpected(saved.error());
  }
  return std::pair<SharedConfig, bool>{std::move(*saved), found};
}

// Builds one record per monitor, in the order of the state's list, and adds the engine's own
// flags. A monitor without a surface keeps the text set at the start and no wallpaper id.
EngineStatus build_engine_status(EngineContext& ctx) {
  const EngineState& s = ctx.state;
  EngineStatus status;
  for (const MonitorInfo& m : s.monitors) {
    MonitorStatus ms{m.id,     m.name,          m.x,  m.y, m.w, m.h, m.refresh_hz, m.primary, std::nullopt,
                     "未设置", m.hdr_supported, false};
    const auto surface =
        std::find_if(s.surfaces.begin(), s.surfaces.end(), [&](const Surface& x) { return x.monitor.id == m.id; });
    if (surface != s.surfaces.end()) {
      ms.wallpaper_id = surface->wallpaper_id;
      ms.hdr_active = surface->hdr;
      // A pause label, when there is one, takes the place of the usual state text for images, live
      // scenes and videos. A video's player error comes before the label, so a broken video does
      // not appear as merely paused.
      const auto label = pause_label(surface->pause);
      switch (surface->content.kind) {
        case SurfaceContent::Kind::Image:
          ms.state = label ? *label : "静态显示";
          break;
        case SurfaceContent::Kind::Live:
          ms.state = label ? *label : "实时渲染中";
          break;
        case SurfaceContent::Kind::Video: {
          const auto player = std::find_if(s.players.begin(), s.players.end(),
                                           [&](const auto& p) { return p.first == surface->content.player_key; });
          if (player == s.players.end()) {
            ms.state = "未启动";
          } else if (player->second.error) {
            ms.state = *player->second.error;
          } else {
            ms.state = label ? *label : "播放中";
          }
          break;
        }
        case SurfaceContent::Kind::Message:
          ms.state = surface->content.text;
          break;
      }
    }
    status.monitors.push_back(std::move(ms));
  }
  status.version = s.version;
  status.paused = s.flags.pause.manual_paused;
  // The end time is reported only during a manual pause; otherwise the field stays unset.
  if (s.flags.pause.manual_paused) status.paused_until_ms = s.flags.pause.timed_pause_until_ms;
  status.active_rule = s.active_rule_label;
  status.audio_active = s.audio && s.audio->audio_active.load();
  const auto list = ctx.desktop().find_desktop_icon_list();
  // False also when the icon list cannot be found, so "hidden" means found and not visible.
  status.icons_hidden = list && !ctx.desktop().icon_list_visible(*list);
  status.policy_note = s.policy_note;
  return status;
}

// Without audio cells the spectrum is a default-made one, so callers need no case for missing
// audio.
AudioSpectrum spectrum_snapshot(const EngineState& state) {
  return state.audio ? read_audio_spectrum(*state.audio) : AudioSpectrum{};
}

namespace {

json::Value object_of(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
  json::Value v = json::Value::object();
  // The elements of an initializer list are const, so each value is copied into the object.
  for (const auto& [key, value] : members) v[key] = value;
  return v;
}

IpcResponse handle_pause(EngineContext& ctx, const EngineCommand& cmd) {
  PauseFlags& pause = ctx.state.flags.pause;
  const std::uint64_t minutes = ipc_pause_minutes(cmd.params);
  // Without a "paused" parameter the command toggles the present state.
  const bool paused = ipc_bool_param(cmd.params, "paused").value_or(!pause.manual_paused);
  if (paused && minutes > 0) {
    // Minutes are limited to a day before they are multiplied, which also keeps the product from
    // overflowing: 2000 minutes count as 1440, or 86,400,000 ms from now. A pause with 0 minutes
    // takes the other branch and has no end.
    pause.timed_pause_until_ms = ctx.clock.unix_ms() + std::min<std::uint64_t>(minutes, 1440) * 60'000;
    pause.manual_paused = true;
  } else {
    // An end time from an earlier timed pause is dropped, so it cannot end a pause that is meant
    // to last.
    pause.timed_pause_until_ms.reset();
    pause.manual_paused = paused;
  }
  // The policy runs before the answer is built, so the players follow at once and the answer shows
  // the flags as they stand afterwards.
  evaluate_pause_policy(ctx);
  return ipc_result_response(
      cmd.id, object_of({{"paused", pause.manual_paused},
                         {"pausedUntilMs",
                          pause.timed_pause_until_ms ? json::Value(*pause.timed_pause_until_ms) : json::Value()}}));
}

// Changes the look in the engine's document without a store transaction. Parameters left out keep
// their present values, and a command with none applies the current look again.
IpcResponse handle_taskbar(EngineContext& ctx, const EngineCommand& cmd) {
  EngineState& s = ctx.state;
  const TaskbarParams params = ipc_taskbar_params(cmd.params);
  if (params.style || params.color || params.opacity) {
    auto& changed = ctx.store.own(s.config).settings;
    if (params.style) changed.taskbar_style = *params.style;
    if (params.color) {
      changed.taskbar_color = *params.color;
      // The colour is kept in two places, and the look below is drawn from this one, so changing
      // the setting alone would not show.
      s.taskbar_color = changed.taskbar_color;
    }
    if (params.opacity) changed.taskbar_opacity = *params.opacity;
  }
  const auto& settings = s.config->settings;
  ctx.taskbar().apply_taskbar_look(settings.taskbar_style, s.taskbar_color, settings.taskbar_opacity);
  refresh_taskbar_rects(ctx);
  redraw_static_surfaces(ctx);
  return ipc_result_response(cmd.id, object_of({{"ok", true}}));
}

}  // namespace

// Gives one response for each command, success or error. Work that needs the whole scene applied
// again, or the engine to end, is only flagged in `loop` and happens after this returns.
IpcResponse handle_engine_command(EngineContext& ctx, const EngineCommand& cmd, LoopControl& loop) {
  const auto method = ipc_method_from_name(cmd.method);
  if (!method) return ipc_unknown_method_response(cmd.id, cmd.method);
  const json::Value ok = object_of({{"ok", true}});
  switch (*method) {
    case IpcMethod::ping:
      return ipc_result_response(cmd.id, object_of({{"version", ctx.state.version}}));
    case IpcMethod::next:
      rotate_next_wallpaper(ctx);
      // Set even when no other wallpaper was found; the answer is ok in that case too.
      loop.reapply = true;
      return ipc_result_response(cmd.id, ok);
    case IpcMethod::random:
      pick_random_wallpaper(ctx);
      loop.reapply = true;
      return ipc_result_response(cmd.id, ok);
    case IpcMethod::mute: {
      // Without a parameter this toggles: sound now on (true) gives muted true, and sound off
      // gives muted false.
      const bool muted = ipc_bool_param(cmd.params, "muted").value_or(ctx.state.config->settings.audio);
      set_wallpaper_muted(ctx, muted);
      loop.reapply = true;
      return ipc_result_response(cmd.id, object_of({{"muted", muted}}));
    }
    case IpcMethod::pause:
      return handle_pause(ctx, cmd);
    case IpcMethod::reload:
      loop.reapply = true;
      return ipc_result_response(cmd.id, ok);
    case IpcMethod::status: {
      auto value = engine_status_value(build_engine_status(ctx));
      if (!value) return ipc_error_response(cmd.id, value.error().message);
      return ipc_result_response(cmd.id, std::move(*value));
    }
    case IpcMethod::taskbar:
      return handle_taskbar(ctx, cmd);
    case IpcMethod::spectrum: {
      auto value = audio_spectrum_value(spectrum_snapshot(ctx.state));
      if (!value) return ipc_error_response(cmd.id, value.error().message);
      return ipc_result_response(cmd.id, std::move(*value));
    }
    case IpcMethod::shutdown:
      log_info(log_target::engine, "收到 shutdown 指令，准备退出");
      // Only ends the loop's running state, so the answer can still be returned.
      loop.running = false;
      return ipc_result_response(cmd.id, ok);
    case IpcMethod::toggle_icons:
      // The icons are switched within the call, so no reapply is asked for; the answer carries the
      // new state.
      return ipc_result_response(cmd.id, object_of({{"iconsHidden", flip_desktop_icons(ctx)}}));
  }
  // Reached only by a method value without a case above, since every case returns.
  return ipc_unknown_method_response(cmd.id, cmd.method);
}

}  // namespace kr::engine
