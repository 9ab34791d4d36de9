/*
 * Joins the engine's state to the platform services that EngineContext carries. Several functions
 * only unpack the context and call the overload of the same name that takes narrower arguments;
 * the others decide about schedule changes, icon hiding and taskbar rectangles. The loop calls
 * them on ticks, events and frames, and shutdown_engine_state gives the desktop back at the end.
 * Config documents are shared and replaced whole, never edited while someone else holds them.
 */
#include "kr/engine/runtime/engine_context.hpp"

#include "kr/engine/audio/audio.hpp"
#include "kr/engine/control/engine_commands.hpp"
#include "kr/engine/desktop/desktop.hpp"
#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/image/image_surface.hpp"
#include "kr/engine/policy/pause_policy.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

// When no icon list is found the call does nothing and reports nothing.
void show_desktop_icons(EngineContext& ctx, bool show) {
  if (auto list = ctx.desktop().find_desktop_icon_list()) ctx.desktop().show_icon_list(*list, show);
}

// Copy on write: a document with other holders is cloned into doc first, so they keep the old
// values, while a sole holder's document is changed in place. doc must not be null.
kr::core::Config& EngineConfigStore::own(kr::core::SharedConfig& doc) {
  if (doc.use_count() > 1) doc = std::make_shared<kr::core::Config>(*doc);
  // Made as a mutable Config (see the class), held by nobody else now.
  return const_cast<kr::core::Config&>(*doc);
}

// The old document is parked in retired_configs, not released, so references into it, like the
// settings reference in auto_hide_icons_on_idle, stay valid until the loop clears the list.
void replace_config(EngineState& state, kr::core::SharedConfig next) {
  // Compares pointers, not contents: an equal document at another address still replaces the
  // current one.
  if (next == state.config) return;
  state.retired_configs.push_back(std::exchange(state.config, std::move(next)));
}

EngineState init_engine_state(std::string version, std::optional<std::string> saved_wallpaper_path) {
  EngineState s;
  s.version = std::move(version);
  // Defaults stand in until run_engine loads the stored config, so state.config can be
  // dereferenced from the start.
  s.config = std::make_shared<kr::core::Config>(kr::core::default_config());
  s.saved_wallpaper_path = std::move(saved_wallpaper_path);
  s.audio = make_audio_cells();
  s.last_frame_time = std::chrono::steady_clock::now();
  return s;
}

// The reason is used directly as an index, so the labels must stay in the order of the PauseReason
// values. There are 11 of them: 10 gives the last label and 11 gives nullopt, so a new reason
// needs both a label and a higher bound.
std::optional<std::string_view> pause_label(PauseReason reason) {
  static constexpr std::string_view labels[] = {"已暂停",       "锁屏暂停",     "息屏暂停",       "电池模式暂停",
                                                "省电模式暂停", "全屏应用暂停", "最大化窗口暂停", "远程桌面暂停",
                                                "应用规则暂停", "低电量暂停",   "高负载暂停"};
  if (reason > 10) return std::nullopt;
  return labels[reason];
}

void release_surfaces(EngineContext& ctx) { kr::engine::release_surfaces(ctx.state, ctx.desktop()); }

// The callbacks capture ctx by reference, so it must outlive their use.
void build_surfaces(EngineContext& ctx) {
  MountServices services{ctx.store,
                         ctx.desktop(),
                         ctx.displays(),
                         ctx.taskbar(),
                         ctx.clock,
                         [&ctx] { return ctx.platform.create_render_device(); },
                         ctx.schedule_now,
                         [&ctx] { evaluate_pause_policy(ctx); },
                         ctx.create_media_engine};
  kr::engine::build_surfaces(ctx.state, services);
}

namespace {

FrameServices frame_services(EngineContext& ctx) {
  return {ctx.desktop(), ctx.clock, [&ctx] { return ctx.platform.cursor_position(); },
          [&ctx] { return spectrum_snapshot(ctx.state); }};
}

}  // namespace

FrameResult render_frame(EngineContext& ctx) {
  FrameServices services = frame_services(ctx);
  return kr::engine::render_frame(ctx.state, services);
}

// The loop calls this first, waits until the frame is drawn and then calls finish_frame; if a
// mount is asked for meanwhile, it abandons the frame instead.
FrameResult submit_frame(EngineContext& ctx) {
  FrameServices services = frame_services(ctx);
  return kr::engine::submit_frame(ctx.state, services);
}

FrameResult finish_frame(EngineContext& ctx) { return kr::engine::finish_frame(ctx.state, ctx.clock.now()); }

void redraw_static_surfaces(EngineContext& ctx) {
  // No device means nothing can be drawn; a missing host below only skips the window ordering.
  if (!ctx.state.device) return;
  if (ctx.state.host) {
    std::vector<WindowHandle> windows;
    for (const Surface& surface : ctx.state.surfaces) windows.push_back(surface.hwnd);
    ctx.desktop().fix_z_order(*ctx.state.host, windows);
  }
  // Still pictures and paused live and video surfaces do not repaint themselves.
  redraw_image_surfaces(ctx.state);
  redraw_resting_surfaces(ctx.state);
}

void evaluate_pause_policy(EngineContext& ctx) {
  kr::engine::evaluate_pause_policy(ctx.state, ctx.platform.policy_system(), ctx.clock.now());
  // The capture thread sleeps until this changes, so it is woken for it.
  update_audio_wanted(ctx.state);
}

// Only reports a difference: applied_assignments is left alone, so the answer stays true on later
// ticks until a mount or other code brings the two into line.
bool check_schedule_change(EngineContext& ctx) {
  EngineState& s = ctx.state;
  auto decision =
      kr::core::resolve_schedule(*s.config, s.base_layout, s.base_assignments, ctx.schedule_now(), s.playlist_offset);
  if (decision.assignments == s.applied_assignments) {
    // Two rules can give the same assignments; then just the label moves on and no mount is
    // needed.
    s.active_rule_label = std::move(decision.label);
    return false;
  }
  log_info(log_target::engine, "自动切换规则触发变更: {} -> {}", debug_optional_text(s.active_rule_label),
           debug_optional_text(decision.label));
  return true;
}

void auto_hide_icons_on_idle(EngineContext& ctx,
                             const std::function<std::optional<std::chrono::milliseconds>()>& idle_time) {
  EngineState& s = ctx.state;
  const auto& settings = s.config->settings;
  if (settings.hide_desktop_icons) {
    // The permanent setting takes over, so the flag is dropped without showing the icons.
    s.icons_auto_hidden = false;
    return;
  }
  if (settings.auto_hide_icons_secs == 0) {
    // Automatic hiding was switched off while it had the icons hidden: show them once.
    if (s.icons_auto_hidden) {
      s.icons_auto_hidden = false;
      show_desktop_icons(ctx, true);
    }
    return;
  }
  const auto idle_for = idle_time();
  // Whole seconds count: with a limit of 60, 59999 ms gives 59 and is not idle, 60000 ms is. An
  // unknown idle time counts as active.
  const bool idle = idle_for && static_cast<std::uint64_t>(idle_for->count()) / 1000 >= settings.auto_hide_icons_secs;
  // Acts on a change only, so the icon list is not touched on each tick.
  if (idle == s.icons_auto_hidden) return;
  s.icons_auto_hidden = idle;
  show_desktop_icons(ctx, !idle);
}

bool check_desktop_host(EngineContext& ctx) {
  std::vector<SurfaceWindow> windows;
  for (const Surface& surface : ctx.state.surfaces) windows.push_back({surface.hwnd, surface.monitor});
  return kr::engine::check_desktop_host(ctx.desktop(), ctx.displays(),
                                        {ctx.state.monitors, ctx.state.host.get(), windows},
                                        [&ctx] { redraw_static_surfaces(ctx); });
}

void refresh_taskbar_look(EngineContext& ctx) {
  const auto& settings = ctx.state.config->settings;
  if (settings.taskbar_style == kr::core::TaskbarStyle::system) return;
  ctx.taskbar().apply_taskbar_look(settings.taskbar_style, ctx.state.taskbar_color, settings.taskbar_opacity);
  refresh_taskbar_rects(ctx);
}

// Stores each monitor's new rectangle first and redraws once after the loop, however many image
// surfaces changed.
void refresh_taskbar_rects(EngineContext& ctx) {
  bool image_changed = false;
  for (Surface& surface : ctx.state.surfaces) {
    const MonitorInfo& m = surface.monitor;
    auto rect = ctx.taskbar().taskbar_rect_on_monitor(m.x, m.y, m.w, m.h);
    // A NaN never equals itself, so it counts as a change.
    if (rect == surface.taskbar_rect) continue;
    surface.taskbar_rect = rect;
    if (surface.content.kind == SurfaceContent::Kind::Image) image_changed = true;
  }
  // Moving pictures pick the new rectangle up with their next frame.
  if (image_changed) redraw_static_surfaces(ctx);
}

// Surfaces are released before the desktop is restored. Icons are shown and the system taskbar
// style applied whatever the settings say, so neither change outlasts the engine.
void shutdown_engine_state(EngineContext& ctx) {
  release_surfaces(ctx);
  show_desktop_icons(ctx, true);
  ctx.taskbar().apply_taskbar_look(kr::core::TaskbarStyle::system, ctx.state.taskbar_color,
                                   ctx.state.config->settings.taskbar_opacity);
  ctx.desktop().restore_system_wallpaper(ctx.state.saved_wallpaper_path);
}

}  // namespace kr::engine
