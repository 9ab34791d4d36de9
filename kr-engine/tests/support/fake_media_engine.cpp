/*
 * Stands in for a media engine by writing the setter and transport calls into the control's
 * `calls` as text and answering from fields the test sets beforehand. Engine and test share one
 * FakeMediaControl by reference, so the control must outlive the engines made on it. The factory
 * stores the notifier there, so it has to succeed before ready() can raise an event.
 */
#include "support/fake_media_engine.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kr::engine::test {

std::size_t FakeMediaControl::count(std::string_view call) const {
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}

// State, size and time are stored before the event goes out, so a handler that queries the engine
// from inside the notification already sees the new frame.
void FakeMediaControl::ready(std::uint32_t w, std::uint32_t h, std::int64_t t) {
  ready_state = platform::media_ready_have_current_data;
  size = platform::NativeVideoSize{w, h};
  pts = t;
  notify->event_notify(platform::media_event_can_play, 0, 0);
}

// The int conversion makes the entry read "loop 1" or "loop 0"; a plain bool would print as true
// or false.
void FakeMediaEngine::set_loop(bool loop) { c_.calls.push_back(fmt::format("loop {}", int{loop})); }
void FakeMediaEngine::set_auto_play(bool auto_play) { c_.calls.push_back(fmt::format("autoplay {}", int{auto_play})); }
void FakeMediaEngine::set_default_playback_rate(double rate) {
  c_.calls.push_back(fmt::format("default rate {}", rate));
}
void FakeMediaEngine::set_playback_rate(double rate) { c_.calls.push_back(fmt::format("rate {}", rate)); }
void FakeMediaEngine::set_muted(bool muted) { c_.calls.push_back(fmt::format("muted {}", int{muted})); }
void FakeMediaEngine::set_volume(double volume) { c_.calls.push_back(fmt::format("volume {}", volume)); }

kr::core::Result<void> FakeMediaEngine::set_source(const std::string& path) {
  c_.calls.push_back("source " + path);
  // The call is recorded first, so refused attempts count too.
  if (c_.fail_source) return kr::core::fail("系统找不到指定的文件。");
  return {};
}

kr::core::Result<void> FakeMediaEngine::load() {
  c_.calls.push_back("load");
  return {};
}

kr::core::Result<void> FakeMediaEngine::play() {
  c_.calls.push_back("play");
  // A refused play leaves `paused` as it was.
  if (c_.fail_play) return kr::core::fail("not ready");
  c_.paused = false;
  return {};
}

kr::core::Result<void> FakeMediaEngine::pause() {
  c_.calls.push_back("pause");
  c_.paused = true;
  return {};
}

std::optional<platform::NativeVideoSize> FakeMediaEngine::native_video_size() {
  ++c_.size_queries;
  return c_.size;
}

kr::core::Result<void> FakeMediaEngine::transfer_video_frame(platform::Texture& target) {
  ++c_.transfers;
  if (c_.fail_transfer) return kr::core::fail("参数错误。");
  std::vector<std::uint8_t> pixels(std::size_t{target.width()} * target.height() * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::copy(c_.colour.begin(), c_.colour.end(), &pixels[i]);
  target.upload_bgra(pixels);
  return {};
}

kr::core::Result<std::unique_ptr<platform::MediaEngine>> make_fake_media_engine(
    FakeMediaControl& control, std::shared_ptr<platform::MediaEngineNotify> notify) {
  // A refused creation changes neither the engine count nor the stored notifier.
  if (control.fail_create) return kr::core::fail("没有注册类");
  ++control.engines;
  control.notify = std::move(notify);
  return std::unique_ptr<platform::MediaEngine>(std::make_unique<FakeMediaEngine>(control));
}

}  // namespace kr::engine::test
