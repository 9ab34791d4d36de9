/*
 * Runs the engine's state through an EngineContext: mounting wallpaper windows, choosing pause
 * reasons, following schedule rules, hiding icons on idle and restoring the desktop at shutdown.
 * build_surfaces fills EngineState from the store, the schedule and the monitor list, and the
 * other functions read or adjust it. A true result from check_schedule_change or
 * check_desktop_host means that the mount no longer fits; neither rebuilds it. Each surface
 * carries a pause reason, written by evaluate_pause_policy, and has_frame, set by render_frame;
 * needs_frame reads both.
 */
#include "kr/engine/engine_ops.hpp"

#include <algorithm>
#include <filesystem>

#include "kr/core/library.hpp"
#include "kr/engine/desktop.hpp"
#include "kr/engine/log.hpp"

namespace kr::engine {

using kr::core::Assignment;
using kr::core::Config;
using kr::core::LayoutMode;
using kr::core::WallpaperKind;

namespace {

// Keeps an absent text and an empty one apart in the log: None against Some("").
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? fmt::format("Some(\"{}\")", *text) : std::string("None");
}

std::string_view layout_name(LayoutMode layout) {
  switch (layout) {
    case LayoutMode::clone: return "Clone";
    case LayoutMode::perMonitor: return "PerMonitor";
    case LayoutMode::span: return "Span";
  }
  return "Clone";
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Picks the content kind and reports through has_frame whether a frame is still owed. Messages and
// images are complete at once and give true; video and live kinds give false until render_frame
// marks them.
SurfaceContent content_for(const kr::core::WallpaperItem* item, const MonitorInfo& m, bool& has_frame) {
  has_frame = true;
  if (!item) return SurfaceContent::message("壁纸条目不存在");
  switch (item->kind) {
    case WallpaperKind::video: {
      const std::string file = kr::core::choose_media_variant(*item, m.w, m.h, 7680);
      if (!file_exists(file)) return SurfaceContent::message("文件不存在或已移动");
      has_frame = false;
      return {SurfaceContent::Kind::Video, item->id, {}};
    }
    case WallpaperKind::image: {
      const std::string file = kr::core::choose_media_variant(*item, m.w, m.h, 16384);
      if (!file_exists(file)) return SurfaceContent::message("文件不存在或已移动");
      return {SurfaceContent::Kind::Image, {}, {}};
    }
    case WallpaperKind::shader:
    case WallpaperKind::scene:
    case WallpaperKind::web:
      has_frame = false;
      return {SurfaceContent::Kind::Live, {}, {}};
  }
  // Only a kind outside the enumerators gets here.
  return SurfaceContent::message("壁纸条目不存在");
}

}  // namespace

void show_desktop_icons(EngineContext& ctx, bool show) {
  // Without an icon list there is nothing to switch, and the call quietly does nothing.
  if (auto list = ctx.desktop.find_desktop_icon_list()) ctx.desktop.show_icon_list(*list, show);
}


EngineState init_engine_state(std::string version, std::optional<std::string> saved_wallpaper_path) {
  EngineState s;
  s.version = std::move(version);
  // The defaults hold only until build_surfaces loads the stored configuration.
  s.config = kr::core::default_config();
  s.saved_wallpaper_path = std::move(saved_wallpaper_path);
  s.last_frame_time = std::chrono::steady_clock::now();
  return s;
}

// The reason is an index into eleven labels, so their order is fixed by the numbers
// evaluate_pause_policy assigns: 0 for a manual pause, 1 for a locked session, 2 for a display
// that is off. A value above 10 has no label.
std::optional<std::string_view> pause_label(PauseReason reason) {
  static constexpr std::string_view labels[] = {"已暂停",       "锁屏暂停",     "息屏暂停",     "电池模式暂停",
                                                "省电模式暂停", "全屏应用暂停", "最大化窗口暂停", "远程桌面暂停",
                                                "应用规则暂停", "低电量暂停",   "高负载暂停"};
  if (reason > 10) return std::nullopt;
  return labels[reason];
}

void release_surfaces(EngineContext& ctx) {
  EngineState& s = ctx.state;
  s.players.clear();
  for (const Surface& surface : s.surfaces) ctx.desktop.destroy_surface_window(surface.hwnd);
  s.surfaces.clear();
  s.host.reset();
}

void build_surfaces(EngineContext& ctx) {
  EngineState& s = ctx.state;
  log_info(log_target::engine, "开始重载壁纸配置与渲染管线");
  // Runs before the reload, so a return further down leaves no window of the old mount behind.
  release_surfaces(ctx);
  s.config = ctx.store.load();
  const auto base = kr::core::effective_assignments(s.config);
  s.base_layout = base.layout;
  s.base_assignments = base.assignments;
  auto decision = kr::core::resolve_schedule(s.config, s.base_layout, s.base_assignments, ctx.schedule_now(),
                                             s.playlist_offset);
  s.active_rule_label = decision.label;
  s.applied_assignments = std::move(decision.assignments);
  s.monitors = enumerate_monitors(ctx.displays);

  if (s.monitors.empty()) {
    s.virtual_desktop_box = {0, 0, 1920, 1080};
  } else {
    // The right and bottom edges may start at the left and top ones because the loop visits the
    // first monitor too. Monitors 0..1920 and 1920..4480 give x0 = 0, x1 = 4480 and width 4480,
    // computed in 64 bits so that position plus width cannot overflow.
    std::int64_t x0 = s.monitors[0].x, y0 = s.monitors[0].y, x1 = x0, y1 = y0;
    for (const MonitorInfo& m : s.monitors) {
      x0 = std::min<std::int64_t>(x0, m.x);
      y0 = std::min<std::int64_t>(y0, m.y);
      x1 = std::max<std::int64_t>(x1, std::int64_t{m.x} + m.w);
      y1 = std::max<std::int64_t>(y1, std::int64_t{m.y} + m.h);
    }
    s.virtual_desktop_box = {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0),
                             static_cast<std::int32_t>(std::max<std::int64_t>(1, x1 - x0)),
                             static_cast<std::int32_t>(std::max<std::int64_t>(1, y1 - y0))};
  }
  s.taskbar_color = s.config.settings.taskbar_color;
  log_info(log_target::engine, "重载参数: layout={}, monitors={}, assignments={}, rule={}", layout_name(s.base_layout),
           s.monitors.size(), s.applied_assignments.size(), debug_optional(s.active_rule_label));

  // Nothing to mount: the saved system wallpaper returns, and the pause policy still runs because
  // it also refreshes the frame rate cap.
  if (s.monitors.empty() || s.applied_assignments.empty()) {
    ctx.desktop.restore_system_wallpaper(s.saved_wallpaper_path);
    evaluate_pause_policy(ctx);
    return;
  }
  auto host = ctx.desktop.locate_desktop_host();
  if (!host) {
    log_error(log_target::engine, "定位桌面宿主失败: {}", host.error().message);
    return;
  }
  for (const MonitorInfo& m : s.monitors) {
    const Assignment* chosen = kr::core::assignment_for_monitor(s.applied_assignments, s.base_layout, m.id);
    auto window = ctx.desktop.create_surface_window(*host, m);
    if (!window) {
      log_error(log_target::engine, "{}", window.error().message);
      // One monitor without a window does not stop the others; it just gets no surface.
      continue;
    }
    Surface surface;
    surface.monitor = m;
    surface.wallpaper_id = chosen->wallpaper_id;
    surface.fit = chosen->fit;
    surface.hwnd = *window;
    surface.width = std::max<std::uint32_t>(1, m.w);
    surface.height = std::max<std::uint32_t>(1, m.h);
    surface.content = content_for(kr::core::find_wallpaper(s.config.wallpapers, chosen->wallpaper_id), m,
                                  surface.has_frame);
    s.surfaces.push_back(std::move(surface));
  }
  std::vector<WindowHandle> windows;
  for (const Surface& surface : s.surfaces) windows.push_back(surface.hwnd);
  ctx.desktop.fix_z_order(*host, windows);
  s.fade_start.reset();  // the fade-in belongs to the frame renderer
  log_info(log_target::engine, "已为 {}/{} 台显示器挂载壁纸表面", s.surfaces.size(), s.monitors.size());
  // The state receives the host only once the windows have been made; until then it stays unset,
  // as release_surfaces left it.
  s.host = *host;
  s.last_frame_time = ctx.clock.now();
  take_surface_repaint();
  ctx.taskbar.apply_taskbar_look(s.config.settings.taskbar_style, s.taskbar_color, s.config.settings.taskbar_opacity);
  show_desktop_icons(ctx, !(s.config.settings.hide_desktop_icons || s.icons_auto_hidden));
  // Has to come after the surfaces are in the list, because the policy writes its reason into the
  // surfaces it finds there.
  evaluate_pause_policy(ctx);
}

// A surface needs a frame while it runs, or while it is paused without having shown one. Videos
// count only through a player that has no error, and a fade in progress counts by itself.
bool needs_frame(const EngineState& s) {
  for (const auto& [key, player] : s.players) {
    if (player.error || s.surfaces.empty()) continue;
    for (const Surface& surface : s.surfaces) {
      if (surface.content.kind == SurfaceContent::Kind::Video && surface.content.player_key == key &&
          (surface.pause == pause_running || !surface.has_frame)) {
        return true;
      }
    }
  }
  for (const Surface& surface : s.surfaces) {
    if (surface.content.kind == SurfaceContent::Kind::Live && (surface.pause == pause_running || !surface.has_frame)) {
      return true;
    }
  }
  return s.fade_start.has_value();
}

bool render_frame(EngineContext& ctx) {
  // Until drawing exists the surface windows show their black background;
  // a frame only records that each animated surface has been presented.
  for (Surface& surface : ctx.state.surfaces) {
    if (surface.content.kind == SurfaceContent::Kind::Video || surface.content.kind == SurfaceContent::Kind::Live) {
      surface.has_frame = true;
    }
  }
  ctx.state.last_frame_time = ctx.clock.now();
  return false;
}

void redraw_static_surfaces(EngineContext&) {
  // Static surfaces have nothing of their own to present yet: their windows'
  // black background is repainted by the window system.
}

// Chooses one reason for all surfaces, the first match winning: a manual pause in a locked session
// gives 0, not 1. With no match the surfaces are set running again, so calling this after a flag
// is cleared also lifts the pause.
void evaluate_pause_policy(EngineContext& ctx) {
  EngineState& s = ctx.state;
  PauseReason global = pause_running;
  if (s.flags.pause.manual_paused) {
    global = 0;
  } else if (s.flags.session_locked) {
    global = 1;
  } else if (s.flags.display_off) {
    global = 2;
  }
  for (Surface& surface : s.surfaces) surface.pause = global;
  s.frame_rate_cap = s.config.settings.fps_limit;
}

// Resolves the schedule for the present time and compares it with what is mounted. On a difference
// it returns true and leaves the state alone, as build_surfaces resolves the schedule again
// itself.
bool check_schedule_change(EngineContext& ctx) {
  EngineState& s = ctx.state;
  auto decision = kr::core::resolve_schedule(s.config, s.base_layout, s.base_assignments, ctx.schedule_now(),
                                             s.playlist_offset);
  if (decision.assignments == s.applied_assignments) {
    // Another rule can lead to the same assignments; then only the label changes and the windows
    // stay.
    s.active_rule_label = std::move(decision.label);
    return false;
  }
  log_info(log_target::engine, "自动切换规则触发变更: {} -> {}", debug_optional(s.active_rule_label),
           debug_optional(decision.label));
  return true;
}

// icons_auto_hidden records whether the idle timer has hidden the icons, so that the icon list is
// touched only when that changes.
void auto_hide_icons_on_idle(EngineContext& ctx,
                             const std::function<std::optional<std::chrono::milliseconds>()>& idle_time) {
  EngineState& s = ctx.state;
  const auto& settings = s.config.settings;
  // The permanent setting takes precedence. The flag is cleared without showing the icons, which
  // are meant to stay hidden.
  if (settings.hide_desktop_icons) {
    s.icons_auto_hidden = false;
    return;
  }
  // Zero seconds turns the feature off; icons it had hidden must come back first.
  if (settings.auto_hide_icons_secs == 0) {
    if (s.icons_auto_hidden) {
      s.icons_auto_hidden = false;
      show_desktop_icons(ctx, true);
    }
    return;
  }
  const auto idle_for = idle_time();
  // An unknown idle time counts as activity. Milliseconds are cut to whole seconds: with a limit
  // of 30, 29999 ms gives 29 and is not idle, 30000 ms gives 30 and is.
  const bool idle = idle_for && static_cast<std::uint64_t>(idle_for->count()) / 1000 >= settings.auto_hide_icons_secs;
  if (idle == s.icons_auto_hidden) return;
  s.icons_auto_hidden = idle;
  show_desktop_icons(ctx, !idle);
}

bool check_desktop_host(EngineContext& ctx) {
  std::vector<SurfaceWindow> windows;
  // Pairs each window with the monitor it was mounted for, which is the position the shared check
  // corrects it to.
  for (const Surface& surface : ctx.state.surfaces) windows.push_back({surface.hwnd, surface.monitor});
  return kr::engine::check_desktop_host(ctx.desktop, ctx.displays, {ctx.state.monitors, ctx.state.host, windows},
                                        [&ctx] { redraw_static_surfaces(ctx); });
}

// Gives the desktop back: surfaces go first, then the icons are shown whatever the settings say,
// the taskbar returns to the system style and the saved wallpaper is restored.
void shutdown_engine_state(EngineContext& ctx) {
  release_surfaces(ctx);
  show_desktop_icons(ctx, true);
  ctx.taskbar.apply_taskbar_look(kr::core::TaskbarStyle::system, ctx.state.taskbar_color,
                                 ctx.state.config.settings.taskbar_opacity);
  ctx.desktop.restore_system_wallpaper(ctx.state.saved_wallpaper_path);
}

}  // namespace kr::engine
