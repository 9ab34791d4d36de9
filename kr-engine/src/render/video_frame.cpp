/*
 * Puts the frames of video players onto the surfaces that show them. For each player, the surfaces
 * due for a picture are collected, one new frame is fetched at a size that serves them all, and it
 * is transferred to each. A surface with a grade buffer receives the frame there and is graded
 * onto its back buffer afterwards; one with a taskbar backdrop is presented after the backdrop is
 * drawn; the rest are presented right away. redraw_resting_video repeats the last frame for paused
 * surfaces without asking the player for a new one.
 */
#include "kr/engine/render/video_frame.hpp"

#include <span>
#include <vector>

#include "kr/engine/render/grade.hpp"
#include "kr/engine/render/overlay_quad.hpp"
#include "kr/engine/runtime/engine_state.hpp"
#include "kr/engine/runtime/log.hpp"
#include "render/embedded_shaders.hpp"

namespace kr::engine {

namespace {

using kr::core::Placement;

// One surface of a player in this frame.
struct DrawEntry {
  // Index into state.surfaces.
  std::size_t surface;
  Placement place;
  // Set when an ungraded surface still needs its backdrop, so the present must wait for it.
  bool present_later;
};

bool backdrop_on(const EngineState& state, const Surface& surface) {
  const auto& settings = state.config->settings;
  return surface.taskbar_rect &&
         taskbar_backdrop_active(state.taskbar_pipeline.has_value(), settings.taskbar_style, settings.taskbar_opacity);
}

void draw_backdrop(EngineState& state, Surface& surface) {
  if (!backdrop_on(state, surface)) return;
  const auto& settings = state.config->settings;
  draw_taskbar_backdrop(*state.taskbar_pipeline, *state.device, *surface.swap_chain, *surface.taskbar_rect,
                        settings.taskbar_style, state.taskbar_color, settings.taskbar_opacity);
}

// Device loss of a later pass ends the frame; other failures are dropped.
bool lost(const kr::core::Result<platform::PresentOutcome>& presented) {
  return presented && *presented == platform::PresentOutcome::DeviceLost;
}

// The graded picture of a surface whose frame is in its grade buffer, its
// backdrop, and the present.
bool present_graded(EngineState& state, Surface& surface) {
  // The order matters: the grade pass fills the back buffer, the backdrop blends over it, and only
  // then is it shown.
  grade_pass(*state.device, *state.grade_pipeline, *surface.content.grade_target, *surface.swap_chain,
             surface.content.adjustments);
  draw_backdrop(state, surface);
  return lost(surface.swap_chain->present());
}

std::vector<DrawEntry> collect_entries(EngineState& state, const std::string& key, const VideoPlayer& player) {
  std::vector<DrawEntry> entries;
  for (std::size_t i = 0; i < state.surfaces.size(); ++i) {
    const Surface& s = state.surfaces[i];
    if (s.content.kind != SurfaceContent::Kind::Video || s.content.player_key != key) continue;
    // A paused surface is left out once it has a frame, but still gets its first one.
    if (s.pause != pause_running && s.has_frame) continue;
    const auto place = video_placement(state, i, player.native_width, player.native_height);
    if (!place) continue;
    // Graded surfaces are not marked, because present_graded draws their backdrop itself.
    entries.push_back({i, *place, !s.content.grade_target && backdrop_on(state, s)});
  }
  return entries;
}

enum class PlayerOutcome : std::uint8_t { Drawn, Failed, DeviceLost };

// Failed also covers ordinary cases such as a paused player, no due surface or no new frame;
// render_video_players reacts only to DeviceLost and goes on with the next player.
PlayerOutcome draw_player(EngineState& state, const std::string& key, VideoPlayer& player) {
  handle_player_events(player);
  if (player.error || player.paused_by_policy) return PlayerOutcome::Failed;
  const auto entries = collect_entries(state, key, player);
  handle_player_events(player);
  if (player.error || player.paused_by_policy || entries.empty()) return PlayerOutcome::Failed;
  const auto pts = player_new_frame(player);
  if (!pts) return PlayerOutcome::Failed;

  FrameSize size;
  for (const auto& e : entries) {
    // One frame serves every surface of the player, so its size is grown to suit the largest need;
    // smaller places scale it down.
    size = larger_frame_size(size, frame_size_for(player.native_width, player.native_height, e.place));
  }
  auto frame = update_player_frame(player, *state.device, size, *pts);
  if (!frame) {
    log_warn(log_target::engine, "视频帧呈现失败 ({}): {}", key, frame.error().message);
    return PlayerOutcome::Failed;
  }
  for (const auto& e : entries) {
    if (e.place.width < 1 || e.place.height < 1) continue;
    Surface& s = state.surfaces[e.surface];
    if (s.content.grade_target) {
      // Only the transfer happens here; grading and present follow once all surfaces have been
      // served.
      transfer_frame(*state.device, *state.video_pipeline, **frame, *s.content.grade_target, e.place);
      continue;
    }
    transfer_frame(*state.device, *state.video_pipeline, **frame, *s.swap_chain, e.place);
    if (e.present_later) continue;
    const auto presented = s.swap_chain->present();
    if (!presented) {
      log_warn(log_target::engine, "视频帧呈现失败 ({}): {}", key, presented.error().message);
      // A failed present ends this player's frame: later surfaces are skipped and neither the pts
      // nor the counter advances.
      return PlayerOutcome::Failed;
    }
    if (*presented == platform::PresentOutcome::DeviceLost) {
      log_warn(log_target::engine, "检测到显卡设备丢失，准备重建渲染管线");
      return PlayerOutcome::DeviceLost;
    }
  }
  player.last_presented_pts = *pts;
  ++player.frames_presented;
  // Logs the first frame and then every 120th, to keep the log short.
  if (player.frames_presented == 1 || player.frames_presented % 120 == 0) {
    log_info(log_target::player, "已呈现视频帧 #{} (pts={}, {})", player.frames_presented, *pts, player.source_path);
  }
  for (const auto& e : entries) state.surfaces[e.surface].has_frame = true;
  if (state.grade_pipeline) {
    for (const auto& e : entries) {
      Surface& s = state.surfaces[e.surface];
      // Works from the grade buffer filled above, so it must run after the transfer loop.
      if (s.content.grade_target && present_graded(state, s)) return PlayerOutcome::DeviceLost;
    }
  }
  if (state.taskbar_pipeline) {
    for (const auto& e : entries) {
      // The others have already been presented or belong to the graded path; a second present
      // would show them twice.
      if (!e.present_later) continue;
      Surface& s = state.surfaces[e.surface];
      draw_backdrop(state, s);
      if (lost(s.swap_chain->present())) return PlayerOutcome::DeviceLost;
    }
  }
  return PlayerOutcome::Drawn;
}

}  // namespace

std::string_view video_frame_vs_source() { return embedded_shader("video_frame_vs"); }
std::string_view video_frame_ps_source() { return embedded_shader("video_frame_ps"); }

kr::core::Result<VideoPipeline> create_video_pipeline(platform::RenderDevice& device) {
  return create_shader_pass(device, video_frame_vs_source(), video_frame_ps_source(), platform::BlendMode::Opaque,
                            sizeof(VideoFrameCB));
}

// Turns pixels into fractions of the target: x = 480 on a width of 1920 becomes 0.25. Target sizes
// of 0 count as 1 to avoid dividing by zero.
VideoFrameCB video_frame_constants(const Placement& place, std::uint32_t target_width, std::uint32_t target_height) {
  const float w = static_cast<float>(std::max(target_width, 1u));
  const float h = static_cast<float>(std::max(target_height, 1u));
  VideoFrameCB cb;
  cb.rect = {static_cast<float>(place.x) / w, static_cast<float>(place.y) / h, static_cast<float>(place.width) / w,
             static_cast<float>(place.height) / h};
  cb.source = {place.src_left, place.src_top, place.src_right, place.src_bottom};
  return cb;
}

void transfer_frame(platform::RenderDevice& device, VideoPipeline& pipeline, platform::Texture& frame,
                    platform::RenderTarget& target, const Placement& place) {
  const VideoFrameCB cb = video_frame_constants(place, target.width(), target.height());
  pipeline.constants->write_discard(std::as_bytes(std::span(&cb, 1)));
  // A picture 1440 wide at x = 240 ends at 1680 on a 1920 target, so it does not cover it and old
  // pixels would remain at the sides without the clear.
  const bool covers = place.x <= 0 && place.y <= 0 &&
                      place.x + place.width >= static_cast<std::int32_t>(target.width()) &&
                      place.y + place.height >= static_cast<std::int32_t>(target.height());
  if (!covers) device.clear(target, 0, 0, 0, 1);  // the border around the picture
  device.draw(target, platform::DrawCall{pipeline.pipeline.get(), pipeline.constants.get(), &frame, 6});
}

std::optional<Placement> video_placement(const EngineState& state, std::size_t surface, std::uint32_t video_width,
                                         std::uint32_t video_height) {
  // An index out of range throws here.
  const Surface& s = state.surfaces.at(surface);
  const MonitorInfo& m = s.monitor;
  if (state.base_layout != kr::core::LayoutMode::span) {
    return kr::core::fit_rect(video_width, video_height, m.w, m.h, s.fit);
  }
  const auto& box = state.virtual_desktop_box;
  // In span mode the video is fitted to the whole virtual desktop and cut to this monitor.
  // Subtracting the box origin makes the position relative: a monitor at x = 0 in a box starting
  // at -1920 lies at 1920.
  return kr::core::clip_fit_rect(video_width, video_height, static_cast<std::uint32_t>(box.w),
                                 static_cast<std::uint32_t>(box.h), m.x - box.x, m.y - box.y, m.w, m.h, s.fit);
}

VideoStep render_video_players(EngineState& state) {
  if (!state.device || !state.video_pipeline) return VideoStep::Done;
  // A lost device affects every player, so the loop stops at the first report.
  for (auto& [key, player] : state.players) {
    if (draw_player(state, key, player) == PlayerOutcome::DeviceLost) return VideoStep::DeviceLost;
  }
  return VideoStep::Done;
}

void redraw_resting_video(EngineState& state) {
  if (!state.device || !state.video_pipeline) return;
  for (std::size_t i = 0; i < state.surfaces.size(); ++i) {
    Surface& s = state.surfaces[i];
    if (s.content.kind != SurfaceContent::Kind::Video || s.pause == pause_running || !s.has_frame) continue;
    const auto player = std::find_if(state.players.begin(), state.players.end(),
                                     [&](const auto& p) { return p.first == s.content.player_key; });
    // Without a kept frame there is nothing to repeat, and the surface stays as it is.
    if (player == state.players.end() || !player->second.frame) continue;
    const VideoPlayer& p = player->second;
    const auto place = video_placement(state, i, p.native_width, p.native_height);
    if (!place) continue;
    // Follows the same path as a new frame, so the repeated picture gets the current adjustments
    // and backdrop.
    if (s.content.grade_target && state.grade_pipeline) {
      transfer_frame(*state.device, *state.video_pipeline, *p.frame, *s.content.grade_target, *place);
      (void)present_graded(state, s);
      continue;
    }
    transfer_frame(*state.device, *state.video_pipeline, *p.frame, *s.swap_chain, *place);
    draw_backdrop(state, s);
    (void)s.swap_chain->present();
  }
}

}  // namespace kr::engine
