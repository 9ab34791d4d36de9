/*
 * Prepares the video content of one surface: picks the file, makes sure the shared video pipeline
 * and a player for the wallpaper exist, and returns content that refers to the player by wallpaper
 * id. Pipeline and players live in EngineState, so later surfaces of the same mount reuse them.
 */
#include "kr/engine/desktop/video_mount.hpp"

#include <algorithm>
#include <filesystem>

#include "kr/core/model/media.hpp"
#include "kr/core/model/path_text.hpp"
#include "kr/engine/render/grade.hpp"

namespace kr::engine {

SurfaceContent video_content(EngineState& state, const DeviceMediaEngineFactory& create_engine,
                             const kr::core::WallpaperItem& item, const Surface& surface) {
  const MonitorInfo& monitor = surface.monitor;
  const auto file = kr::core::choose_media_variant(item, monitor.w, monitor.h, kr::core::video_pixel_limit);
  const auto adjustments = kr::core::clamp_adjustments(item.adjustments);
  const bool grading = state.grade_pipeline.has_value() && !kr::core::adjustments_are_identity(adjustments);
  std::error_code ec;
  if (file.empty() || !std::filesystem::is_regular_file(file, ec)) return SurfaceContent::message("文件不存在或已移动");
  // Created with the first video of a mount, so a mount without videos never builds it.
  if (!state.video_pipeline) {
    auto pipeline = create_video_pipeline(*state.device);
    if (!pipeline) return SurfaceContent::message(pipeline.error().message);
    state.video_pipeline = std::move(*pipeline);
  }
  const auto has = [&](const std::string& id) {
    return std::any_of(state.players.begin(), state.players.end(), [&](const auto& p) { return p.first == id; });
  };
  // Two monitors with the same wallpaper id share one player; a second one is not opened.
  if (!has(item.id)) {
    const auto& settings = state.config->settings;
    // The override wins over the global setting and has the opposite sense: mute_override = false
    // turns sound on even when settings.audio is false.
    const bool audio_on = adjustments.mute_override ? !*adjustments.mute_override : settings.audio;
    const float volume = adjustments.volume_override.value_or(settings.volume);
    // The players of this mount are the table's: one of them with sound has taken it.
    const bool taken =
        std::any_of(state.players.begin(), state.players.end(), [](const auto& p) { return p.second.sound_on; });
    auto& device = *state.device;
    auto player = create_media_player([&](auto notify) { return create_engine(device, std::move(notify)); },
                                      kr::core::utf8_from_path(file), item.codec, audio_on && !taken, volume,
                                      adjustments.playback_rate);
    if (!player) return SurfaceContent::message(player.error().message);
    state.players.emplace_back(item.id, std::move(*player));
  }
  SurfaceContent content;
  content.kind = SurfaceContent::Kind::Video;
  content.player_key = item.id;
  content.adjustments = adjustments;
  // The buffer belongs to this surface, although the player may be shared.
  content.grade_target = create_grade_buffer(grading, *state.device, monitor);
  return content;
}

}  // namespace kr::engine
