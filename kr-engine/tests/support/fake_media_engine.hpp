#pragma once
// A media engine the test drives: it records what the player asks of it,
// reports events when told to, and fills frames with a plain colour.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "kr/engine/platform/media_engine.hpp"

namespace kr::engine::test {

struct FakeMediaControl {
  std::vector<std::string> calls;  // "loop 1", "rate 0.25", "source …", "play", "pause", "muted 1", ...
  std::shared_ptr<platform::MediaEngineNotify> notify;  // of the last engine made
  bool fail_create = false, fail_source = false, fail_play = false, fail_transfer = false;
  bool paused = false;
  std::uint16_t ready_state = platform::media_ready_have_nothing;
  std::optional<platform::NativeVideoSize> size;
  std::optional<std::int64_t> pts;
  std::optional<platform::MediaError> error;
  std::array<std::uint8_t, 4> colour{0, 0, 255, 255};  // B, G, R, A of every frame
  int engines = 0, shutdowns = 0, transfers = 0, size_queries = 0;

  std::size_t count(std::string_view call) const;
  // Ready with a frame of `w` x `h` at time `t`.
  void ready(std::uint32_t w, std::uint32_t h, std::int64_t t);
};

class FakeMediaEngine final : public platform::MediaEngine {
 public:
  explicit FakeMediaEngine(FakeMediaControl& control) : c_(control) {}
  void set_loop(bool loop) override;
  void set_auto_play(bool auto_play) override;
  void set_default_playback_rate(double rate) override;
  void set_playback_rate(double rate) override;
  void set_muted(bool muted) override;
  void set_volume(double volume) override;
  kr::core::Result<void> set_source(const std::string& path) override;
  kr::core::Result<void> load() override;
  kr::core::Result<void> play() override;
  kr::core::Result<void> pause() override;
  bool is_paused() override { return c_.paused; }
  std::uint16_t ready_state() override { return c_.ready_state; }
  std::optional<platform::NativeVideoSize> native_video_size() override;
  std::optional<std::int64_t> on_video_stream_tick() override { return c_.pts; }
  kr::core::Result<void> transfer_video_frame(platform::Texture& target) override;
  std::optional<platform::MediaError> error() override { return c_.error; }
  void shutdown() override { ++c_.shutdowns; }

 private:
  FakeMediaControl& c_;
};

// A factory of fake engines on `control` (fails when `fail_create` is set).
kr::core::Result<std::unique_ptr<platform::MediaEngine>> make_fake_media_engine(
    FakeMediaControl& control, std::shared_ptr<platform::MediaEngineNotify> notify);

}  // namespace kr::engine::test
