/*
 * Turns the stored configuration into wallpaper surfaces, one per monitor, and takes them down
 * again. build_surfaces wraps mount_surfaces, which releases the old mount, reloads the config,
 * resolves the schedule into assignments and creates host, device and pipelines before
 * build_surface makes a window, a swap chain and content for a monitor. The results live in
 * EngineState, and release_surfaces undoes them with the device last. Content that cannot be made
 * becomes a message surface, while a missing window or chain drops that monitor alone. needs_frame
 * reads the same state to tell whether drawing is due.
 */
#include "kr/engine/desktop/mount.hpp"

#include <algorithm>
#include <filesystem>
#include <new>

#include "kr/core/model/library.hpp"
#include "kr/core/model/media.hpp"
#include "kr/core/model/monitor_layout.hpp"
#include "kr/engine/desktop/video_mount.hpp"
#include "kr/engine/image/image_surface.hpp"
#include "kr/engine/runtime/log.hpp"
#include "kr/engine/scene/scene.hpp"

namespace kr::engine {

namespace {

// The state text of a monitor whose picture did not fit in memory.
constexpr std::string_view out_of_memory_text = "内存不足，无法显示此壁纸";

using kr::core::WallpaperKind;

std::string_view layout_name(kr::core::LayoutMode layout) {
  switch (layout) {
    case kr::core::LayoutMode::clone:
      return "Clone";
    case kr::core::LayoutMode::perMonitor:
      return "PerMonitor";
    case kr::core::LayoutMode::span:
      return "Span";
  }
  return "Clone";
}

// Bounding box of the monitors as position and size, with a 1920x1080 box at the origin when there
// are none. Monitors at x = -1920 (1920 wide) and x = 0 (2560 wide) give left -1920 and width
// 4480.
ScreenRect desktop_box(const std::vector<MonitorInfo>& monitors) {
  if (monitors.empty()) return {0, 0, 1920, 1080};
  // The edges are summed in 64 bits because a 32-bit position plus an unsigned width can exceed
  // the 32-bit range; extent brings the size back to 1..INT32_MAX.
  std::int64_t x0 = monitors[0].x, y0 = monitors[0].y, x1 = x0 + monitors[0].w, y1 = y0 + monitors[0].h;
  for (const auto& m : monitors) {
    x0 = std::min<std::int64_t>(x0, m.x);
    y0 = std::min<std::int64_t>(y0, m.y);
    x1 = std::max<std::int64_t>(x1, std::int64_t{m.x} + m.w);
    y1 = std::max<std::int64_t>(y1, std::int64_t{m.y} + m.h);
  }
  const auto extent = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, 1, INT32_MAX));
  };
  return {static_cast<std::int32_t>(x0), static_cast<std::int32_t>(y0), extent(x1 - x0), extent(y1 - y0)};
}

bool file_exists(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload makes a path that cannot be queried count as missing, where the other
  // overload would throw.
  return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

bool is_shunned(const EngineState& state, const std::string& wallpaper_id) {
  const auto& ids = state.device_loss.shunned_custom_shaders;
  return std::find(ids.begin(), ids.end(), wallpaper_id) != ids.end();
}

// A live shader surface, or the renderer's error as the state text.
SurfaceContent live_content(EngineState& state, kr::core::ShaderConfig config, const std::string& wallpaper_id,
                            const kr::core::WallpaperAdjustments& adjustments) {
  if (config.preset == "custom" && is_shunned(state, wallpaper_id)) {
    // This source lost the device again and again: draw the soft gradient.
    log_warn(log_target::shader_scene, "自定义着色器反复导致设备丢失，改用静态柔和渐变背景: {}", wallpaper_id);
    config.custom_hlsl = std::string(shader_fallback_body());
  }
  auto renderer = create_shader_scene(*state.device, config, adjustments);
  // A renderer that cannot be built still yields content, so the monitor keeps its window and
  // carries the error text.
  if (!renderer) return SurfaceContent::message(renderer.error().message);
  return SurfaceContent::live(std::make_unique<ShaderSceneRenderer>(std::move(*renderer)));
}

// What one monitor shows.
SurfaceContent surface_content(EngineState& state, MountServices& services, Surface& surface) {
  const auto* found = kr::core::find_wallpaper(state.config->wallpapers, surface.wallpaper_id);
  if (found == nullptr) return SurfaceContent::message("壁纸条目不存在");
  const kr::core::WallpaperItem item = *found;  // the mount works on its own copy
  const MonitorInfo& monitor = surface.monitor;
  switch (item.kind) {
    case WallpaperKind::shader:
      return live_content(state, item.shader.value_or(kr::core::default_shader_config()), surface.wallpaper_id,
                          item.adjustments);
    case WallpaperKind::web: {
      // Pages are not rendered by the engine: it shows the silk preset instead.
      auto config = kr::core::default_shader_config();
      config.preset = "silk";
      return live_content(state, config, surface.wallpaper_id, item.adjustments);
    }
    case WallpaperKind::video:
      return video_content(state, services.create_media_engine, item, surface);
    case WallpaperKind::image: {
      const auto file = kr::core::choose_media_variant(item, monitor.w, monitor.h, kr::core::image_pixel_limit);
      if (!file_exists(file)) return SurfaceContent::message("文件不存在或已移动");
      return mount_image_surface(state, surface, file, item.adjustments);
    }
    case WallpaperKind::scene: {
      auto renderer =
          create_scene_renderer(*state.device, item.scene.value_or(kr::core::default_scene_config()), item.adjustments);
      if (!renderer) return SurfaceContent::message(renderer.error().message);
      return SurfaceContent::live(std::make_unique<ShaderSceneRenderer>(std::move(*renderer)));
    }
  }
  // Reached only by a kind outside the enumerators, since the cases above all return.
  return SurfaceContent::message("壁纸条目不存在");
}

// The surface's chain: linear scRGB when HDR is on and the display is in
// HDR mode, else (or when that fails) 8-bit BGRA.
kr::core::Result<std::unique_ptr<platform::SwapChain>> create_surface_chain(platform::RenderDevice& device,
                                                                            const Surface& surface, bool try_hdr) {
  if (try_hdr) {
    auto chain = device.create_swap_chain({surface.hwnd, surface.width, surface.height, true});
    if (chain) {
      // Asking for HDR does not settle the matter: the chain itself is asked whether it became
      // HDR, here for the log and in build_surface for surface.hdr.
      if ((*chain)->hdr()) log_info(log_target::d3d, "已启用 scRGB HDR 交换链 ({}x{})", surface.width, surface.height);
      return chain;
    }
    log_warn(log_target::d3d, "创建 HDR 交换链失败，回退至 SDR: {}", chain.error().message);
  }
  return device.create_swap_chain({surface.hwnd, surface.width, surface.height, false});
}

// Window, chain and content of one monitor; none when the window or the
// chain cannot be made.
std::optional<Surface> build_surface(EngineState& state, MountServices& services, const MonitorInfo& monitor) {
  // The list has at least one entry here, because mount_surfaces returns earlier when no
  // assignment applies.
  const auto* assignment = kr::core::assignment_for_monitor(state.applied_assignments, state.base_layout, monitor.id);
  auto window = services.desktop.create_surface_window(*state.host, monitor);
  if (!window) {
    log_error(log_target::engine, "{}", window.error().message);
    return std::nullopt;
  }
  Surface surface;
  surface.monitor = monitor;
  surface.hwnd = *window;
  surface.width = std::max(monitor.w, 1u);
  surface.height = std::max(monitor.h, 1u);
  surface.wallpaper_id = assignment->wallpaper_id;
  surface.fit = assignment->fit;
  auto chain = create_surface_chain(*state.device, surface, state.config->settings.hdr && monitor.hdr_supported);
  if (!chain) {
    log_error(log_target::engine, "创建交换链失败 ({}): {}", monitor.id, chain.error().message);
    // This surface is not in state.surfaces yet, so release_surfaces would not find the window; it
    // has to be destroyed by hand.
    services.desktop.destroy_surface_window(*window);
    return std::nullopt;
  }
  surface.swap_chain = std::move(*chain);
  surface.hdr = surface.swap_chain->hdr();
  surface.taskbar_rect = services.taskbar.taskbar_rect_on_monitor(monitor.x, monitor.y, monitor.w, monitor.h);
  // Only the content is guarded: window and chain already exist and stay in use for the message
  // that replaces the picture.
  try {
    surface.content = surface_content(state, services, surface);
  } catch (const std::bad_alloc&) {
    // Too little memory for this picture: the monitor says so, the others still mount.
    log_error(log_target::engine, "创建壁纸内容失败 ({}): 内存不足", monitor.id);
    surface.content = SurfaceContent::message(std::string(out_of_memory_text));
  }
  // Static content and messages count as drawn. Live and video start without a frame, which makes
  // needs_frame ask for one even while the surface is paused.
  surface.has_frame =
      surface.content.kind != SurfaceContent::Kind::Live && surface.content.kind != SurfaceContent::Kind::Video;
  return surface;
}

}  // namespace

// Takes the mount apart from users to owners: players, then content, chain and window of each
// surface, then host and pipelines. It also works on a state that is empty or half built, which
// the early returns and the out-of-memory path of the mount rely on.
void release_surfaces(EngineState& state, DesktopHosting& desktop) {
  state.players.clear();
  for (auto& surface : state.surfaces) {
    // GL objects first: the window is the drawable under the chain.
    surface.content = {};
    surface.swap_chain.reset();
    desktop.destroy_surface_window(surface.hwnd);
  }
  state.surfaces.clear();
  state.host.reset();
  state.grade_pipeline.reset();
  state.taskbar_pipeline.reset();
  state.video_pipeline.reset();
  // The device goes last because the chains, pipelines and renderers above were created from it.
  state.device.reset();
}

namespace {

// The accent of the first applied wallpaper, when a setting uses it: as the
// taskbar tint, as the system accent. Otherwise the tint is the setting and
// the accent keeps its last value.
void refresh_accent_color(EngineState& state, MountServices& services) {
  const auto& settings = state.config->settings;
  const kr::core::WallpaperItem* item =
      state.applied_assignments.empty()
          ? nullptr
          : kr::core::find_wallpaper(state.config->wallpapers, state.applied_assignments.front().wallpaper_id);
  if (item == nullptr || !(settings.auto_accent_color || settings.sync_windows_accent || settings.led_sync.enabled)) {
    state.taskbar_color = settings.taskbar_color;
    return;
  }
  // The accent is stored before the tint is chosen, as the tint may be that same accent. With
  // auto_accent_color off but LED sync on, the accent is refreshed while the tint remains the
  // configured colour.
  state.accent_color = wallpaper_accent_hex(*item);
  state.taskbar_color = settings.auto_accent_color ? state.accent_color : settings.taskbar_color;
  // The result is dropped on purpose: failing to set the system accent does not stop the mount.
  if (settings.sync_windows_accent) (void)services.apply_windows_accent(state.accent_color);
  if (settings.led_sync.enabled) {
    update_led_color(state.led_sync, settings.led_sync, state.accent_color, 0.0f, services.clock.now());
  }
}

void mount_surfaces(EngineState& state, MountServices& services) {
  log_info(log_target::engine, "开始重载壁纸配置与渲染管线");
  // The old mount goes before the config is read, so each early return below leaves no surfaces of
  // the previous configuration behind.
  release_surfaces(state, services.desktop);
  replace_config(state, services.config.load());
  const auto effective = kr::core::effective_assignments(*state.config);
  state.base_layout = effective.layout;
  // The base assignments are kept apart from the applied ones: the schedule is resolved from the
  // base, and its outcome goes to applied_assignments.
  state.base_assignments = effective.assignments;
  auto decision = kr::core::resolve_schedule(*state.config, effective.layout, effective.assignments,
                                             services.schedule_time(), state.playlist_offset);
  state.active_rule_label = decision.label;
  state.applied_assignments = std::move(decision.assignments);
  state.monitors = enumerate_monitors(services.displays);
  state.virtual_desktop_box = desktop_box(state.monitors);
  const auto& settings = state.config->settings;
  // Must follow the assignment of applied_assignments, whose first entry decides the accent, and
  // come before the taskbar look is applied with the resulting colour.
  refresh_accent_color(state, services);
  log_info(log_target::engine, "重载参数: layout={}, monitors={}, assignments={}, rule={}",
           layout_name(state.base_layout), state.monitors.size(), state.applied_assignments.size(),
           debug_optional_text(state.active_rule_label));

  // With no monitor or no assignment there is nothing to mount, so the saved system wallpaper is
  // put back and neither host nor device is created.
  if (state.monitors.empty() || state.applied_assignments.empty()) {
    services.desktop.restore_system_wallpaper(state.saved_wallpaper_path);
    services.evaluate_pause_policy();
    return;
  }
  auto host = services.desktop.locate_desktop_host();
  if (!host) {
    log_error(log_target::engine, "定位桌面宿主失败: {}", host.error().message);
    return;
  }
  state.host = std::move(*host);
  auto device = services.create_device();
  if (!device) {
    log_error(log_target::engine, "初始化 D3D11 失败: {}", device.error().message);
    // The host was stored before the device was tried; clearing it keeps a host from standing in
    // the state without surfaces.
    state.host.reset();
    return;
  }
  state.device = std::move(*device);
  // Made before the surfaces because video_content checks grade_pipeline to decide whether a video
  // gets a grading buffer.
  state.grade_pipeline = create_grade_pipeline(*state.device);
  state.taskbar_pipeline = create_taskbar_pipeline(*state.device);

  for (const auto& monitor : state.monitors) {
    // A monitor whose window or chain failed is left out, so surfaces may be shorter than
    // monitors; the log below gives both counts.
    if (auto surface = build_surface(state, services, monitor)) state.surfaces.push_back(std::move(*surface));
  }
  std::vector<WindowHandle> windows;
  for (const auto& s : state.surfaces) windows.push_back(s.hwnd);
  services.desktop.fix_z_order(*state.host, windows);

  const auto now = services.clock.now();
  // A fade needs a style, a duration other than 0 and at least one surface. Otherwise fade_start
  // is cleared, since needs_frame reports work for as long as it is set.
  const bool fade = settings.transition_style != kr::core::TransitionStyle::none &&
                    settings.transition_duration_ms != 0 && !state.surfaces.empty();
  if (fade) {
    for (const auto& s : state.surfaces) services.desktop.set_surface_alpha(s.hwnd, true, 20);
    state.fade_start = now;
  } else {
    state.fade_start.reset();
  }
  log_info(log_target::engine, "已为 {}/{} 台显示器挂载壁纸表面", state.surfaces.size(), state.monitors.size());
  state.last_frame_time = now;
  state.device_loss.mounted_at = now;
  services.taskbar.apply_taskbar_look(settings.taskbar_style, state.taskbar_color, settings.taskbar_opacity);
  if (const auto list = services.desktop.find_desktop_icon_list()) {
    // The icons show only when neither the setting nor the idle timer wants them hidden.
    services.desktop.show_icon_list(*list, !(settings.hide_desktop_icons || state.icons_auto_hidden));
  }
  services.evaluate_pause_policy();
}

}  // namespace

// Catches memory exhaustion alone; other exceptions pass through to the caller.
void build_surfaces(EngineState& state, MountServices& services) {
  try {
    mount_surfaces(state, services);
  } catch (const std::bad_alloc&) {
    // A mount that runs out of memory leaves nothing half made; the next
    // reload tries again rather than the engine ending and starting over.
    log_error(log_target::engine, "挂载壁纸表面失败: 内存不足");
    release_surfaces(state, services.desktop);
  }
}

bool needs_frame(const EngineState& state, Clock::time_point now) {
  // While a device retry is pending, its time alone decides, and surfaces, players and fade are
  // not looked at.
  if (state.device_loss.retry_at) return now >= *state.device_loss.retry_at;
  // A paused surface still counts until its first frame is there, so that it does not stay blank
  // for the length of the pause.
  const auto moving = [](const Surface& s) { return s.pause == pause_running || !s.has_frame; };
  if (!state.surfaces.empty()) {
    for (const auto& [key, player] : state.players) {
      // A failed player delivers no pictures, so its surfaces give no reason to draw.
      if (player.error) continue;
      for (const auto& s : state.surfaces) {
        if (s.content.kind == SurfaceContent::Kind::Video && s.content.player_key == key && moving(s)) return true;
      }
    }
  }
  for (const auto& s : state.surfaces) {
    if (s.content.kind == SurfaceContent::Kind::Live && moving(s)) return true;
  }
  // A running fade needs frames even when all surfaces are static pictures.
  return state.fade_start.has_value();
}

}  // namespace kr::engine
