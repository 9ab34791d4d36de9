#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/core/model/media.hpp"
#include "kr/engine/platform/media_engine.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/policy/policy_state.hpp"

namespace kr::engine {

// What the media engine's threads report, read by the engine thread.
struct PlayerNotifyState {
  struct Error {
    std::uint32_t code = 0;
    std::int32_t hr = 0;
  };
  std::mutex lock;
  std::optional<Error> error;  // never cleared
  bool ready = false;
  bool playing = false;
};

// The notify object the media engine calls: it records into the shared
// state, which lives as long as either side holds it.
class MediaEngineNotify final : public platform::MediaEngineNotify {
 public:
  explicit MediaEngineNotify(std::shared_ptr<PlayerNotifyState> state) : state_(std::move(state)) {}
  void event_notify(std::uint32_t event, std::uint64_t param1, std::uint32_t param2) override;

 private:
  std::shared_ptr<PlayerNotifyState> state_;
};

// One media engine per distinct video source, shared by every surface that
// shows it. Owned by the engine thread.
struct VideoPlayer {
  std::string source_path;
  std::optional<std::string> codec;
  std::unique_ptr<platform::MediaEngine> engine;
  std::shared_ptr<PlayerNotifyState> notify;
  // Set once a playback error became its user text; the player is then
  // never drawn, resumed or nudged again.
  std::optional<std::string> error;
  std::uint32_t native_width = 0, native_height = 0;
  std::optional<std::int64_t> last_presented_pts;
  std::uint64_t frames_presented = 0;
  // The pause policy sets these flags and calls `control` on a change.
  bool paused_by_policy = false;
  bool sound_on = false;
  bool muted_by_policy = false;
  std::shared_ptr<PolicyPlayer> control;  // pause, play and mute of the media engine
  // The decoded frame every surface of this source samples, and the time of
  // the frame it holds.
  std::unique_ptr<platform::Texture> frame;
  std::optional<std::int64_t> frame_pts;

  VideoPlayer() = default;
  VideoPlayer(VideoPlayer&&) noexcept = default;
  VideoPlayer& operator=(VideoPlayer&&) noexcept;
  ~VideoPlayer();
};

using MediaEngineFactory = std::function<kr::core::Result<std::unique_ptr<platform::MediaEngine>>(
    std::shared_ptr<platform::MediaEngineNotify>)>;

// The playback rate clamped to 0.25..2 and the volume to 0..1.
float clamp_playback_rate(float rate) noexcept;
float clamp_volume(float volume) noexcept;

// A path as the media engine takes it: a leading \\?\ removed.
std::string media_source_text(std::string_view path);

// The hint of a decode or format error, by the item's exact codec text.
std::string_view codec_hint(const std::optional<std::string>& codec);
// The user text of a playback error.
std::string player_error_text(std::uint32_t code, std::int32_t hr, const std::optional<std::string>& codec);

// Creates the media engine, sets it up (loop, auto-play, rate, mute,
// volume) and starts playing `path`.
kr::core::Result<VideoPlayer> create_media_player(const MediaEngineFactory& factory, std::string_view path,
                                                  std::optional<std::string> codec, bool sound_on, float volume,
                                                  float rate);

// Reads what the media engine's threads reported: an error becomes the
// player's error text (once); readiness gives the native size and starts a
// player that should play. Cheap and idempotent once its work is done.
void handle_player_events(VideoPlayer& player);

// True when a new frame can be drawn: ready with current data, the native
// size known, and a presentation time other than the last presented one.
// Gives that time.
std::optional<std::int64_t> player_new_frame(VideoPlayer& player);

// The size of the shared frame texture for the largest share any surface
// shows: the native size, scaled down (never up) to what the destination
// needs, at least 1 x 1.
struct FrameSize {
  std::uint32_t width = 1, height = 1;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};
FrameSize frame_size_for(std::uint32_t native_width, std::uint32_t native_height, const kr::core::Placement& place);
FrameSize larger_frame_size(FrameSize a, FrameSize b);

// Decodes the frame at `pts` into the player's frame texture of `size`
// (made or remade as needed); done once per frame, whatever the number of
// surfaces. Error: "TransferVideoFrame 失败: {}".
kr::core::Result<platform::Texture*> update_player_frame(VideoPlayer& player, platform::RenderDevice& device,
                                                         FrameSize size, std::int64_t pts);

}  // namespace kr::engine
