/*
 * Builds the engine test fixture and scripts the fake platform's event turns, waits and start-up
 * steps. The platform, its desktop and its taskbar write to one shared call list, so tests can
 * check the order of calls across them. Time moves only when a wait advances the fake clock.
 */
#include "support/engine_fakes.hpp"

#include "kr/core/model/version.hpp"
#include "support/log_capture.hpp"

namespace kr::engine::test {

kr::core::WallpaperItem item(std::string id, WallpaperKind kind, std::string path) {
  kr::core::WallpaperItem w;
  w.id = std::move(id);
  w.kind = kind;
  w.path = std::move(path);
  return w;
}

EngineFixture::EngineFixture() {
  LogCapture::instance().clear();
  store.file.wallpapers = {item("a"), item("b"), item("c")};
  state = init_engine_state(std::string(kr::core::program_version), std::string());
  // The factory holds `this` and hands each engine the fixture's `media`, through which a test can
  // reach it.
  ctx.create_media_engine = [this](platform::RenderDevice&, auto notify) {
    return make_fake_media_engine(media, std::move(notify));
  };
}

FakePlatform::FakePlatform(FakeClock& clock) : clock_(clock) {
  desktop.log = &calls;
  taskbar.log = &calls;
}

PumpResult FakePlatform::pump() {
  PumpResult turn;
  if (!batches.empty()) {
    turn.events = std::move(batches.front());
    batches.erase(batches.begin());
  }
  // Unlike the batches, the quit flag is not used up: it is reported on each pump while set.
  turn.quit = quit_at_pump;
  return turn;
}

void FakePlatform::wait(std::chrono::milliseconds timeout, bool frame_timer) {
  calls.push_back("wait " + std::to_string(timeout.count()) + (frame_timer ? " frame" : ""));
  // Runs before the clock advances, so whatever it does still sees the time at which the wait
  // began.
  if (during_wait) during_wait();
  clock_.advance(timeout);
}

kr::core::Result<void> FakePlatform::arm_frame_timer(std::chrono::nanoseconds due) {
  calls.push_back("arm " + std::to_string(due.count()));
  return {};
}

EngineHandles FakePlatform::start() {
  EngineHandles held;
  // The fake steps always succeed, so their results are dereferenced unchecked.
  held.single_instance = std::move(**acquire_single_instance());
  held.message_window = std::move(*open_message_window());
  held.session_notifications = register_session_notifications();
  held.tick_timer = start_tick_timer();
  held.control_channel = stop("stop_control_channel");
  held.frame_timer = std::move(*create_frame_timer());
  return held;
}

}  // namespace kr::engine::test
