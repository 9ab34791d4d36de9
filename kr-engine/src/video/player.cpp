/*
 * Creates looping media-engine players and carries their state to the renderer. Engine callbacks
 * only record errors and readiness in a locked notify state shared with the player;
 * handle_player_events later turns that record into an error text or a native size. Until the size
 * is known player_new_frame yields nothing. After that it offers a timestamp, and
 * update_player_frame compares it with the one already drawn to decide whether the texture needs a
 * new transfer.
 */
#include "kr/engine/video/player.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

namespace {

using kr::core::fail;
using kr::core::Result;

// The COM error form of a system text: the failure code and its message.
std::string error_form(const std::string& message) {
  // The code is the same generic failure for any message; doubled braces are fmt's escape for
  // literal ones.
  return fmt::format("Error {{ code: HRESULT(0x{:08X}), message: \"{}\" }}",
                     static_cast<std::uint32_t>(platform::hr_fail), message);
}

// The pause policy's calls into a player's media engine.
class EngineControl final : public PolicyPlayer {
 public:
  explicit EngineControl(platform::MediaEngine& engine) : engine_(engine) {}
  Result<void> pause() override { return engine_.pause(); }
  Result<void> play() override { return engine_.play(); }
  Result<void> set_muted(bool muted) override {
    engine_.set_muted(muted);
    return {};
  }

 private:
  // Keeps nothing alive. It stays valid when the player is moved, because the player holds the
  // engine by pointer and the engine's address does not change.
  platform::MediaEngine& engine_;
};

void release(VideoPlayer& player) {
  // GL objects of the frame go before the engine that drew them, and the
  // policy's handle before the engine it calls.
  player.frame.reset();
  player.control.reset();
  // A moved-from player, or one whose creation failed early, has no engine to shut down.
  if (player.engine) player.engine->shutdown();
  player.engine.reset();
}

}  // namespace

void MediaEngineNotify::event_notify(std::uint32_t event, std::uint64_t param1, std::uint32_t param2) {
  std::lock_guard guard(state_->lock);
  switch (event) {
    case platform::media_event_error:
      // The latest report stands until the engine thread turns it into the
      // player's text; later ones change nothing after that.
      state_->error = PlayerNotifyState::Error{static_cast<std::uint32_t>(param1), static_cast<std::int32_t>(param2)};
      break;
    case platform::media_event_loaded_metadata:
    case platform::media_event_can_play:
    case platform::media_event_can_play_through:
      // Ready does not promise a size yet; handle_player_events keeps asking for it.
      state_->ready = true;
      break;
    case platform::media_event_playing:
      state_->ready = true;
      state_->playing = true;
      break;
    default:
      break;
  }
}

VideoPlayer& VideoPlayer::operator=(VideoPlayer&& other) noexcept {
  if (this != &other) {
    // Must come first: the assignments below replace engine before control and frame, which would
    // reverse the teardown order and skip the shutdown.
    release(*this);
    source_path = std::move(other.source_path);
    codec = std::move(other.codec);
    engine = std::move(other.engine);
    notify = std::move(other.notify);
    error = std::move(other.error);
    native_width = other.native_width;
    native_height = other.native_height;
    last_presented_pts = other.last_presented_pts;
    frames_presented = other.frames_presented;
    paused_by_policy = other.paused_by_policy;
    sound_on = other.sound_on;
    muted_by_policy = other.muted_by_policy;
    control = std::move(other.control);
    frame = std::move(other.frame);
    frame_pts = other.frame_pts;
  }
  return *this;
}

VideoPlayer::~VideoPlayer() { release(*this); }

// NaN is tested first because its comparisons are false and std::clamp would pass it through. A
// rate of 5 becomes 2, and 0 becomes 0.25.
float clamp_playback_rate(float rate) noexcept { return std::isnan(rate) ? 1.0f : std::clamp(rate, 0.25f, 2.0f); }
// NaN becomes silence, not full volume.
float clamp_volume(float volume) noexcept { return std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f); }

std::string media_source_text(std::string_view path) {
  constexpr std::string_view verbatim = R"(\\?\)";
  if (path.starts_with(verbatim)) path.remove_prefix(verbatim.size());
  return std::string(path);
}

std::string_view codec_hint(const std::optional<std::string>& codec) {
  // The spelling must match exactly; an absent codec equals neither name and gets the general
  // hint.
  if (codec == "AV1") return "可能缺少 AV1 视频扩展（请在 Microsoft Store 安装）";
  if (codec == "HEVC") return "可能缺少 HEVC 视频扩展（请在 Microsoft Store 安装）";
  return "可能缺少对应的系统视频扩展（如 HEVC / AV1）或文件已损坏";
}

std::string player_error_text(std::uint32_t code, std::int32_t hr, const std::optional<std::string>& codec) {
  // As unsigned, a negative HRESULT prints in its usual form: -2147467259 shows as 0x80004005.
  const auto h = static_cast<std::uint32_t>(hr);
  switch (code) {
    case platform::media_err_aborted:
      return fmt::format("播放被中断 (0x{:08X})", h);
    case platform::media_err_network:
      return fmt::format("读取媒体文件失败 (0x{:08X})", h);
    case platform::media_err_decode:
      return fmt::format("无法解码：{} (0x{:08X})", codec_hint(codec), h);
    case platform::media_err_src_not_supported:
      return fmt::format("格式不受支持：{} (0x{:08X})", codec_hint(codec), h);
    default:
      return fmt::format("播放器错误 code={} (0x{:08X})", code, h);
  }
}

Result<VideoPlayer> create_media_player(const MediaEngineFactory& factory, std::string_view path,
                                        std::optional<std::string> codec, bool sound_on, float volume, float rate) {
  VideoPlayer player;
  player.notify = std::make_shared<PlayerNotifyState>();
  // The callback object and the player share one notify state, so events still reach the player
  // after it has been moved.
  auto engine = factory(std::make_shared<MediaEngineNotify>(player.notify));
  if (!engine) return fail("创建 IMFMediaEngine 失败: " + error_form(engine.error().message));
  player.engine = std::move(*engine);
  auto& e = *player.engine;
  // Settings go in before the source, so playback begun by auto-play already has its rate, mute
  // and volume.
  e.set_loop(true);
  e.set_auto_play(true);
  const float r = clamp_playback_rate(rate);
  e.set_default_playback_rate(r);
  e.set_playback_rate(r);
  e.set_muted(!sound_on);
  e.set_volume(clamp_volume(volume));
  player.source_path = media_source_text(path);
  if (auto set = e.set_source(player.source_path); !set) {
    // Leaving here destroys the local player, and its destructor shuts the engine down.
    return fail(fmt::format("SetSource 失败 ({}): {}", player.source_path, error_form(set.error().message)));
  }
  (void)e.load();
  // Not fatal: auto-play is on, and handle_player_events calls play() again once the size is
  // known.
  if (auto played = e.play(); !played) {
    log_warn(log_target::player, "初始 Play() 返回 {}，等待 CANPLAY 事件", error_form(played.error().message));
  }
  log_info(log_target::player, "已启动视频播放器: {}", player.source_path);
  player.codec = std::move(codec);
  player.sound_on = sound_on;
  player.control = std::make_shared<EngineControl>(e);
  return player;
}

void handle_player_events(VideoPlayer& player) {
  // An error is final for this player: once its text is set, later events are not looked at.
  if (player.error || !player.notify || !player.engine) return;
  std::optional<PlayerNotifyState::Error> error;
  bool ready = false;
  {
    // Copied out so that the engine calls and logging below run without the lock and do not hold
    // up event_notify.
    std::lock_guard guard(player.notify->lock);
    error = player.notify->error;
    ready = player.notify->ready;
  }
  if (error) {
    std::uint32_t code = error->code;
    std::int32_t hr = error->hr;
    // The engine's own code replaces the event's. Its extended code is taken only when negative, a
    // failing HRESULT; otherwise the event's value stays.
    if (const auto detail = player.engine->error()) {
      code = detail->code;
      if (detail->extended && *detail->extended < 0) hr = *detail->extended;
    }
    auto text = player_error_text(code, hr, player.codec);
    log_error(log_target::player, "视频播放出错 ({}): {}", player.source_path, text);
    player.error = std::move(text);
    return;
  }
  if (!ready || (player.native_width != 0 && player.native_height != 0)) return;
  const auto size = player.engine->native_video_size();
  if (!size || size->width == 0 || size->height == 0) return;  // again next frame
  player.native_width = size->width;
  player.native_height = size->height;
  log_info(log_target::player, "视频原始分辨率 ({}): {}x{}", player.source_path, size->width, size->height);
  // Reached once, when the size first becomes known; a player paused by policy has to stay paused.
  if (!player.paused_by_policy && player.engine->is_paused()) (void)player.engine->play();
}

std::optional<std::int64_t> player_new_frame(VideoPlayer& player) {
  if (!player.engine || player.native_width == 0 || player.native_height == 0) return std::nullopt;
  if (player.engine->ready_state() < platform::media_ready_have_current_data) return std::nullopt;
  const auto pts = player.engine->on_video_stream_tick();
  // Before the first presented frame there is no earlier time to compare with. Neither field is
  // updated here, so the same pts can be offered again until the caller records it.
  if (!pts || (player.frames_presented != 0 && pts == player.last_presented_pts)) return std::nullopt;
  return pts;
}

// Scales the whole native frame so that its visible part fills the place, never enlarging. A full
// 3840x2160 on 1920x1080 gives scale 0.5; if only the middle half of its width is shown, the width
// ratio is 1920/1920 and the frame keeps its full size.
FrameSize frame_size_for(std::uint32_t native_width, std::uint32_t native_height, const kr::core::Placement& place) {
  // The floor of one pixel keeps an empty source range from dividing by zero below.
  const double shown_w = std::max(1.0, (place.src_right - place.src_left) * static_cast<double>(native_width));
  const double shown_h = std::max(1.0, (place.src_bottom - place.src_top) * static_cast<double>(native_height));
  const double scale =
      std::min(1.0, std::max(static_cast<double>(place.width) / shown_w, static_cast<double>(place.height) / shown_h));
  const auto dim = [scale](std::uint32_t n) {
    // Rounding may reach 0: 3000x1 at scale 0.25 would be 750x0, and becomes 750x1.
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(n * scale)));
  };
  return {dim(native_width), dim(native_height)};
}

FrameSize larger_frame_size(FrameSize a, FrameSize b) {
  // Areas are compared in 64 bits, since 65536 x 65536 wraps to 0 in 32. A tie goes to a.
  return a.width * std::uint64_t{a.height} >= b.width * std::uint64_t{b.height} ? a : b;
}

Result<platform::Texture*> update_player_frame(VideoPlayer& player, platform::RenderDevice& device, FrameSize size,
                                               std::int64_t pts) {
  if (!player.frame || player.frame->width() != size.width || player.frame->height() != size.height) {
    player.frame.reset();
    // A new texture holds no picture, so the old time must not suppress the transfer below.
    player.frame_pts.reset();
    auto texture = device.create_frame_texture(size.width, size.height);
    if (!texture) return fail("TransferVideoFrame 失败: " + texture.error().message);
    player.frame = std::move(*texture);
  }
  if (player.frame_pts != pts) {
    if (auto drawn = player.engine->transfer_video_frame(*player.frame); !drawn) {
      log_warn(log_target::player, "TransferVideoFrame 失败 ({}): {}", player.source_path, drawn.error().message);
      return fail("TransferVideoFrame 失败: " + drawn.error().message);
    }
    // Set only after success, so a failed transfer is tried again for the same pts.
    player.frame_pts = pts;
  }
  // Still owned by the player; a call with another size replaces it.
  return player.frame.get();
}

}  // namespace kr::engine
