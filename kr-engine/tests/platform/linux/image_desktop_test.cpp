// An image wallpaper on a real X server with two monitors, the platform's
// desktop windows and render device: each monitor shows the picture placed
// by its fit, as a screenshot of the screen shows.
#include <gtest/gtest.h>

#include <chrono>

#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/image/image_surface.hpp"
#include "kr/testing/wait.hpp"
#include "support/engine_fakes.hpp"
#include "support/picture_files.hpp"
#include "support/platform/linux/screenshot.hpp"
#include "support/platform/linux/two_monitor_desktop.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

// The mean colour of a rectangle of a screenshot `width` pixels wide.
std::array<double, 3> mean_rgb(const test::Screenshot& s, int width, int x0, int y0, int w, int h) {
  std::array<double, 3> sum{};
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      const std::uint32_t p = s.pixels[static_cast<std::size_t>(y) * width + x];
      sum[0] += (p >> 16) & 0xff;
      sum[1] += (p >> 8) & 0xff;
      sum[2] += p & 0xff;
    }
  }
  for (double& v : sum) v /= static_cast<double>(w) * h;
  return sum;
}

// A 640 × 360 picture split at x 240 and y 180: red, green / blue, white.
std::vector<test::Rgba> off_centre_quadrants() {
  std::vector<test::Rgba> px;
  for (int y = 0; y < 360; ++y) {
    for (int x = 0; x < 640; ++x) {
      if (y < 180)
        px.push_back(x < 240 ? test::Rgba{255, 0, 0} : test::Rgba{0, 255, 0});
      else
        px.push_back(x < 240 ? test::Rgba{0, 0, 255} : test::Rgba{255, 255, 255});
    }
  }
  return px;
}

// The picture under cover on a 320 × 360 monitor: the middle half of it
// (x 160 to 480), so its split lies at x 80; under stretch it would lie at
// 120. Each part within `tolerance` of its colour, away from the blended edges.
bool shows_covered_picture(const test::Screenshot& s, double tolerance) {
  if (s.pixels.size() != 320u * 360u) return false;
  const struct {
    int x, w, y;
    std::array<double, 3> rgb;
  } parts[] = {{10, 60, 20, {255, 0, 0}},
               {100, 200, 20, {0, 255, 0}},
               {10, 60, 200, {0, 0, 255}},
               {100, 200, 200, {255, 255, 255}}};
  for (const auto& p : parts) {
    const auto m = mean_rgb(s, 320, p.x, p.y, p.w, 140);
    for (int c = 0; c < 3; ++c) {
      if (std::abs(m[c] - p.rgb[c]) > tolerance) return false;
    }
  }
  return true;
}

TEST(ImageDesktop, FourColourPictureCoversBothMonitors) {
  test::TwoMonitorDesktop desktop;
  ASSERT_TRUE(desktop.ready());
  const auto picture = test::write_picture(std::filesystem::path(desktop.dir.path()) / "four.jpg", 640, 360,
                                           off_centre_quadrants(), {"-q:v", "1", "-pix_fmt", "yuvj444p"});
  test::FakeStore config;
  config.file.wallpapers = {test::item("four", kr::core::WallpaperKind::image, picture.string())};
  config.file.assignments = {{"*", "four", kr::core::FitMode::cover}};
  config.file.settings.transition_style = kr::core::TransitionStyle::none;
  auto mount = desktop.mount_services(config);
  EngineState state;
  build_surfaces(state, mount);
  ASSERT_EQ(state.surfaces.size(), 2u);
  for (const auto& s : state.surfaces) ASSERT_EQ(s.content.kind, SurfaceContent::Kind::Image) << s.content.text;
  EXPECT_FALSE(needs_frame(state, desktop.clock.now()));

  // The windows may map after the mount's presents; the engine then redraws
  // on the window system's request, as here.
  test::Screenshot left, right;
  const bool shown = kr::testing::wait_until(
      [&] {
        left = test::screenshot(desktop.x.display(), 0, 0, 320, 360);
        right = test::screenshot(desktop.x.display(), 320, 0, 320, 360);
        if (shows_covered_picture(left, 12) && shows_covered_picture(right, 12)) return true;
        redraw_image_surfaces(state);
        return false;
      },
      20s, 100ms);
  EXPECT_TRUE(shown) << "left mean " << left.mean << ", right mean " << right.mean;
  release_surfaces(state, desktop.platform->desktop_hosting());
}

// A panel that keeps the bottom 40 pixels of the screen out of the work
// area is the taskbar: a solid look paints its tint into the picture there
// on both monitors, and the picture stays as it was above it.
TEST(ImageDesktop, SolidTaskbarBackdropUnderThePanelStrip) {
  test::TwoMonitorDesktop desktop;
  ASSERT_TRUE(desktop.ready());
  ASSERT_EQ(desktop.x.run("xprop -root -f _NET_WORKAREA 32c -set _NET_WORKAREA '0, 0, 640, 320'"), 0);
  const auto picture =
      test::write_picture(std::filesystem::path(desktop.dir.path()) / "four.png", 640, 360, off_centre_quadrants());
  test::FakeStore config;
  config.file.wallpapers = {test::item("four", kr::core::WallpaperKind::image, picture.string())};
  config.file.assignments = {{"*", "four", kr::core::FitMode::cover}};
  auto& settings = config.file.settings;
  settings.transition_style = kr::core::TransitionStyle::none;
  settings.taskbar_style = kr::core::TaskbarStyle::solid;
  settings.taskbar_color = "#ff00ff";
  auto mount = desktop.mount_services(config);
  EngineState state;
  build_surfaces(state, mount);
  ASSERT_EQ(state.surfaces.size(), 2u);
  for (const auto& s : state.surfaces) {
    ASSERT_TRUE(s.taskbar_rect.has_value()) << s.monitor.id;
    EXPECT_EQ(*s.taskbar_rect, (UnitRect{0, 320.0f / 360, 1, 40.0f / 360})) << s.monitor.id;
  }
  const auto near = [](const std::array<double, 3>& m, std::array<double, 3> want) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(m[c] - want[c]) > 24) return false;
    return true;
  };
  test::Screenshot left, right;
  const bool shown = kr::testing::wait_until(
      [&] {
        left = test::screenshot(desktop.x.display(), 0, 0, 320, 360);
        right = test::screenshot(desktop.x.display(), 320, 0, 320, 360);
        if (left.pixels.size() != 320u * 360u || right.pixels.size() != 320u * 360u) return false;
        const bool ok = near(mean_rgb(left, 320, 10, 328, 300, 28), {255, 0, 255}) &&
                        near(mean_rgb(right, 320, 10, 328, 300, 28), {255, 0, 255}) &&
                        near(mean_rgb(left, 320, 10, 200, 60, 100), {0, 0, 255}) &&
                        near(mean_rgb(right, 320, 100, 200, 200, 100), {255, 255, 255});
        if (!ok) redraw_image_surfaces(state);
        return ok;
      },
      20s, 100ms);
  EXPECT_TRUE(shown) << "left mean " << left.mean << ", right mean " << right.mean;
  release_surfaces(state, desktop.platform->desktop_hosting());
}

}  // namespace
}  // namespace kr::engine
