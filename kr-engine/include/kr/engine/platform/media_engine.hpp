#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kr/core/model/error.hpp"
#include "kr/engine/platform/render_device.hpp"

// One media engine plays one video file, shaped after the engine's Media
// Foundation use: a source with loop, auto-play, rate, volume and mute;
// events reported from the engine's own threads to a notify object; the
// ready state, the native size, a presentation time per decoded frame, and
// the current frame drawn into a texture of the render device. Everything
// but the notify calls runs on the engine thread.
namespace kr::engine::platform {

// Event codes handed to MediaEngineNotify::event_notify.
enum MediaEngineEvent : std::uint32_t {
  media_event_error = 5,  // param1: error code (MediaErrorCode), param2: HRESULT
  media_event_loaded_metadata = 10,
  media_event_playing = 13,
  media_event_can_play = 14,
  media_event_can_play_through = 15,
};

// Error codes of a playback error.
enum MediaErrorCode : std::uint32_t {
  media_err_aborted = 1,
  media_err_network = 2,  // the file could not be read
  media_err_decode = 3,
  media_err_src_not_supported = 4,
};

// Ready states (at least have_current_data: a frame can be drawn).
inline constexpr std::uint16_t media_ready_have_nothing = 0;
inline constexpr std::uint16_t media_ready_have_metadata = 1;
inline constexpr std::uint16_t media_ready_have_current_data = 2;

// HRESULT values this side reports.
inline constexpr std::int32_t hr_fail = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t hr_file_not_found = static_cast<std::int32_t>(0x80070002u);
inline constexpr std::int32_t hr_access_denied = static_cast<std::int32_t>(0x80070005u);
inline constexpr std::int32_t hr_unsupported_byte_stream = static_cast<std::int32_t>(0xC00D36C4u);
inline constexpr std::int32_t hr_codec_not_found = static_cast<std::int32_t>(0xC00D5212u);

// Receives the media engine's events; called from any thread.
class MediaEngineNotify {
 public:
  virtual ~MediaEngineNotify() = default;
  virtual void event_notify(std::uint32_t event, std::uint64_t param1, std::uint32_t param2) = 0;
};

struct MediaError {
  std::uint32_t code = 0;
  std::optional<std::int32_t> extended;  // a failure HRESULT, when the engine knows one
};

struct NativeVideoSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

class MediaEngine {
 public:
  virtual ~MediaEngine() = default;

  // Settings; failures are not reported (the caller ignores them).
  virtual void set_loop(bool loop) = 0;
  virtual void set_auto_play(bool auto_play) = 0;
  virtual void set_default_playback_rate(double rate) = 0;
  virtual void set_playback_rate(double rate) = 0;
  virtual void set_muted(bool muted) = 0;
  virtual void set_volume(double volume) = 0;  // 0..1

  // A plain file path; the error is the system's text.
  virtual kr::core::Result<void> set_source(const std::string& path) = 0;
  virtual kr::core::Result<void> load() = 0;
  virtual kr::core::Result<void> play() = 0;
  virtual kr::core::Result<void> pause() = 0;
  virtual bool is_paused() = 0;

  virtual std::uint16_t ready_state() = 0;
  // None until the size is known.
  virtual std::optional<NativeVideoSize> native_video_size() = 0;
  // The presentation time (100-ns units) of the frame to show now; none
  // before the first frame. A new decoded frame gives a time different from
  // the one before it.
  virtual std::optional<std::int64_t> on_video_stream_tick() = 0;
  // Draws the frame of the last tick into the whole of `target` (scaled to
  // its size). The error is the system's text.
  virtual kr::core::Result<void> transfer_video_frame(Texture& target) = 0;
  // The recorded playback error, when there is one.
  virtual std::optional<MediaError> error() = 0;
  // Stops playback and the engine's threads; no event is reported after it.
  virtual void shutdown() = 0;
};

// Creates a media engine that decodes for `device` and reports to `notify`.
kr::core::Result<std::unique_ptr<MediaEngine>> create_media_engine(RenderDevice& device,
                                                                   std::shared_ptr<MediaEngineNotify> notify);

}  // namespace kr::engine::platform
