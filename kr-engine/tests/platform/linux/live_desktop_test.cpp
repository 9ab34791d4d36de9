// The mount and the frame renderer on a real X server with the platform's
// desktop windows and render device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/model/config.hpp"
#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/platform/engine_platform.hpp"
#include "kr/engine/render/frame.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/xvfb.hpp"
#include "support/platform/linux/screenshot.hpp"
#include "support/platform/linux/two_monitor_desktop.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

// Mounts the default shader wallpaper on two monitors of a private X server and checks through
// screenshots that it is visible and moves. The configuration lives in memory: the mount reads it
// through this store, and build_surfaces fills the EngineState that render_frame then advances
// frame by frame. The screenshots are taken after the fade-in has ended, and the surfaces are
// released while the platform still exists.
class DefaultConfig final : public EngineConfigStore {
 public:
  DefaultConfig() {
    config = kr::core::default_config();
    kr::core::merge_builtin_wallpapers(config);
    // What the first "next" of a fresh install writes: the first built-in.
    config.assignments = {{"*", config.wallpapers.front().id, kr::core::FitMode::cover}};
  }
  // Hands out a copy, so a later transact does not alter a configuration that a caller still
  // holds.
  kr::core::SharedConfig load() override { return std::make_shared<kr::core::Config>(config); }
  kr::core::Result<kr::core::SharedConfig> transact(const std::function<void(kr::core::Config&)>& change,
                                                    kr::core::SharedConfig&) override {
    change(config);
    return std::make_shared<kr::core::Config>(config);
  }
  kr::core::Config config;
};

TEST(LiveDesktop, DefaultShaderWallpaperOnEveryMonitorMovesOnScreen) {
  test::TwoMonitorDesktop desktop;
  ASSERT_TRUE(desktop.ready());
  DefaultConfig config;
  auto mount = desktop.mount_services(config);
  EngineState state;
  build_surfaces(state, mount);
  ASSERT_EQ(state.surfaces.size(), 2u);
  // Anything but Live means the shader did not start; the content's text is printed to help find
  // out why.
  for (const auto& s : state.surfaces) ASSERT_EQ(s.content.kind, SurfaceContent::Kind::Live) << s.content.text;

  auto& platform = desktop.platform;
  auto& clock = desktop.clock;
  FrameServices frames{platform->desktop_hosting(), clock, [&] { return platform->cursor_position(); }};
  // Draws frames until `done` holds or 20 s have passed. It returns quietly on time-out, and a
  // failed ASSERT in it leaves only the lambda, so the caller has to check the condition again.
  const auto run_until = [&](const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < give_up) {
      // An animated wallpaper must keep asking for frames, even after the fade-in.
      ASSERT_TRUE(needs_frame(state, clock.now()));
      ASSERT_EQ(render_frame(state, frames), FrameResult::Done);
      std::this_thread::sleep_for(30ms);
    }
  };
  // Ended first, because during the fade two screenshots would differ even if the shader stood
  // still.
  run_until([&] { return !state.fade_start.has_value(); });
  ASSERT_FALSE(state.fade_start.has_value()) << "the fade-in never ended";
  // The monitors lie side by side, each 320 by 360, so the right one starts at x = 320.
  const auto left = test::screenshot(desktop.x.display(), 0, 0, 320, 360);
  const auto right = test::screenshot(desktop.x.display(), 320, 0, 320, 360);
  const float clock_then = state.surfaces[0].content.renderer->clock;
  // Lets the shader's own clock run on by more than 1.0, so the second picture shows a clearly
  // later moment.
  run_until([&] { return state.surfaces[0].content.renderer->clock > clock_then + 1.0f; });
  const auto later = test::screenshot(desktop.x.display(), 0, 0, 320, 360);
  for (const auto* s : {&left, &right}) {
    EXPECT_GT(s->mean, 8.0) << "black";
    // A single flat colour could pass the brightness check but has a variance of zero.
    EXPECT_GT(s->variance, 20.0) << "uniform";
  }
  EXPECT_GT(test::changed_share(left, later), 0.02) << "the picture stands still";
  release_surfaces(state, platform->desktop_hosting());
}

}  // namespace
}  // namespace kr::engine
