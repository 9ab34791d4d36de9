/*
 * Splits one virtual screen into two logical monitors, then builds the engine platform on it and
 * opens its message window. The constructor stops at the first failed step and keeps its text, so
 * check ready() before using platform, which stays null when the screen setup fails.
 */
#include "support/platform/linux/two_monitor_desktop.hpp"

#include <cstdlib>

namespace kr::engine::test {

TwoMonitorDesktop::TwoMonitorDesktop() {
  if (!x.ok()) {
    failure_ = "no X server";
    return;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  // Each axis is pixels/millimetres, followed by the offset: the right half starts at x = 320.
  if (x.run("xrandr --setmonitor left 320/85x360/95+0+0 screen >/dev/null") != 0 ||
      x.run("xrandr --setmonitor right 320/85x360/95+320+0 none >/dev/null") != 0) {
    failure_ = "xrandr could not split the screen";
    return;
  }
  platform = make_engine_platform(std::filesystem::path(dir.path()) / "engine.lock",
                                  std::filesystem::path(dir.path()) / "shell");
  auto window = platform->open_message_window();
  if (!window) {
    failure_ = window.error().message;
    return;
  }
  window_.emplace(std::move(*window));
}

TwoMonitorDesktop::~TwoMonitorDesktop() {
  if (window_) window_->stop();
}

::testing::AssertionResult TwoMonitorDesktop::ready() const {
  if (failure_.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << failure_;
}

MountServices TwoMonitorDesktop::mount_services(EngineConfigStore& config) {
  // The callback captures this, so the desktop must outlive the returned services.
  return MountServices{
      config, platform->desktop_hosting(), platform->display_source(), platform->taskbar_look(), clock, [this] {
        return platform->create_render_device();
      }};
}

}  // namespace kr::engine::test
