// The mount's image arm with the real decoder and render device (offscreen
// chains): placement per monitor in the span layout, one pass for the
// mount, the picture drawn at mount and on redraw only, opaque output of a
// transparent picture, sRGB decoded on a linear HDR chain, and the black
// frame with the decoder's text for a file that is no picture.
#include "kr/engine/image/image_surface.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kr/engine/desktop/mount.hpp"
#include "kr/testing/run_program.hpp"
#include "support/engine_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/picture_files.hpp"
#include "support/test_device.hpp"

namespace kr::engine {
namespace {

using kr::core::FitMode;
using kr::core::WallpaperKind;

// Height is fixed at 90, and the monitor whose left edge is 0 becomes the primary one.
DisplayOutput output(std::string name, int left, int width) {
  DisplayOutput o;
  o.device_name = std::move(name);
  o.left = left;
  o.right = left + width;
  o.bottom = 90;
  o.frequency_hz = 60;
  o.primary = left == 0;
  return o;
}

// Blue comes first, as in the bytes from read_bgra, so {0, 0, 255, 255} is red.
struct Pixel {
  int b, g, r, a;
};

// The monitors are 160 and 120 wide, a 280x90 desktop. Unequal widths make a split into plain
// halves show up as wrong colours.
class ImageSurfaceTest : public ::testing::Test {
 protected:
  ImageSurfaceTest() {
    displays.list = {output("LEFT", 0, 160), output("RIGHT", 160, 120)};
    config.file.settings.transition_style = kr::core::TransitionStyle::none;
    services.create_device = [this] { return test::create_test_device(gpu); };
    test::LogCapture::instance().clear();
  }
  ~ImageSurfaceTest() override { release_surfaces(state, desktop); }

  // The ASSERT ends only this helper, not the test that called it. Settings such as hdr or the
  // taskbar style must be set before the call, since the mount happens here.
  void show(const std::filesystem::path& file, kr::core::LayoutMode layout, FitMode fit) {
    config.file.wallpapers = {test::item("pic", WallpaperKind::image, file.string())};
    config.file.layout = layout;
    config.file.assignments = {{"*", "pic", fit}};
    build_surfaces(state, services);
    ASSERT_EQ(state.surfaces.size(), 2u);
  }
  // Takes whole pixels, not fractions, and uses the surface width as the row length: at(1, 10, 20)
  // reads from byte (20 * 120 + 10) * 4 = 9640.
  Pixel at(std::size_t surface, std::uint32_t x, std::uint32_t y) {
    const auto px = state.device->read_bgra(*gpu.chains.at(surface));
    const auto* p = &px[(static_cast<std::size_t>(y) * state.surfaces[surface].width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  // The tolerance covers colour only. Alpha must be exactly 255 whatever the expected pixel says,
  // since output has to be opaque.
  void expect_near(Pixel p, Pixel e, int tolerance, const std::string& label) {
    EXPECT_NEAR(p.b, e.b, tolerance) << label;
    EXPECT_NEAR(p.g, e.g, tolerance) << label;
    EXPECT_NEAR(p.r, e.r, tolerance) << label;
    EXPECT_EQ(p.a, 255) << label;
  }
  bool logged(std::string_view text) const {
    for (const auto& l : test::LogCapture::instance().lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }

  kr::testing::TempDir dir;
  test::FakeDesktop desktop;
  test::FakeStore config;
  test::FakeDisplays displays;
  test::FakeTaskbar taskbar;
  test::FakeClock clock;
  // Members are initialised in declaration order and services is built from the fakes above, so it
  // has to stay below them.
  MountServices services{config, desktop, displays, taskbar, clock};
  test::TestDeviceControl gpu;
  EngineState state;
};

TEST_F(ImageSurfaceTest, SpanLayoutGivesEachMonitorItsPartDrawnOnlyAtMountAndRedraw) {
  const auto file =
      test::write_picture(std::filesystem::path(dir.path()) / "q.png", 280, 90, test::quadrant_pixels(280, 90));
  // The picture is as large as the whole desktop, so stretch maps it one to one and picture x
  // equals desktop x.
  show(file, kr::core::LayoutMode::span, FitMode::stretch);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_EQ(state.surfaces[i].content.kind, SurfaceContent::Kind::Image) << state.surfaces[i].content.text;
    EXPECT_TRUE(state.surfaces[i].has_frame);
    EXPECT_EQ(gpu.chains[i]->presents, 2) << "drawn twice at mount";
  }
  // Both surfaces hold the same pass, so the picture is prepared once and only the placement
  // differs.
  EXPECT_EQ(state.surfaces[0].content.image_pass, state.surfaces[1].content.image_pass);
  // The quadrants meet at x 140 of the 280-pixel box: inside the left monitor.
  const Pixel red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, white{255, 255, 255, 255};
  expect_near(at(0, 60, 20), red, 2, "left top-left");
  expect_near(at(0, 60, 70), blue, 2, "left bottom-left");
  expect_near(at(0, 150, 20), green, 2, "left top-right");
  // Local x 10 on the right monitor is desktop x 170, past the seam at 140. A surface that wrongly
  // began at the picture's left edge would show red here.
  expect_near(at(1, 10, 20), green, 2, "right top");
  expect_near(at(1, 110, 70), white, 2, "right bottom");
  EXPECT_TRUE(
      logged("[INFO] [kr_engine::platform::windows::image] 已加载图片壁纸 " + file.string() + " (280x90 -> 160x90)"));
  EXPECT_TRUE(logged("(280x90 -> 120x90)"));

  // No frames are asked for, and frames draw nothing.
  EXPECT_FALSE(needs_frame(state, clock.now()));
  // A redraw brings back what the window system dropped.
  state.device->clear(*gpu.chains[1], 0, 0, 0, 1);
  redraw_image_surfaces(state);
  // Clearing the back buffer does not count as a present, so the step from 2 to 3 comes from the
  // redraw alone.
  EXPECT_EQ(gpu.chains[1]->presents, 3);
  expect_near(at(1, 110, 70), white, 2, "right bottom after redraw");
}

TEST_F(ImageSurfaceTest, TaskbarBackdropIsDrawnOverThePicture) {
  config.file.settings.taskbar_style = kr::core::TaskbarStyle::solid;
  config.file.settings.taskbar_opacity = 1.0f;
  // A flat colour looks the same at any scale, so a 4x4 picture will do and the sampled position
  // matters only for the band.
  const auto file = test::write_picture(std::filesystem::path(dir.path()) / "w.png", 4, 4,
                                        std::vector<test::Rgba>(16, test::Rgba{255, 255, 255, 255}));
  show(file, kr::core::LayoutMode::clone, FitMode::cover);
  // The taskbar's place is known: the bottom fifth of the right monitor.
  state.surfaces[1].taskbar_rect = UnitRect{0.0f, 0.8f, 1.0f, 0.2f};
  // The mount has already drawn without the rectangle, so the band appears only after this redraw.
  // It starts at 0.8 * 90 = 72: row 85 lies inside, row 30 above.
  redraw_image_surfaces(state);
  expect_near(at(1, 60, 30), {255, 255, 255, 255}, 1, "above the band");
  expect_near(at(0, 60, 85), {255, 255, 255, 255}, 1, "no taskbar on the left");
  const Pixel band = at(1, 60, 85);
  // Only a mean channel value below 128 is required, which proves the white is covered without
  // fixing the exact tint.
  EXPECT_LT(band.r + band.g + band.b, 3 * 128) << "the tinted band";
}

TEST_F(ImageSurfaceTest, TransparentPictureIsWrittenOpaqueWithItsColourOverBlack) {
  const auto file = test::write_picture(std::filesystem::path(dir.path()) / "a.png", 4, 4,
                                        std::vector<test::Rgba>(16, test::Rgba{200, 100, 50, 128}));
  show(file, kr::core::LayoutMode::clone, FitMode::cover);
  // Each channel is scaled by 128/255: 200 becomes 100, 100 becomes 50 and 50 becomes 25, listed
  // here blue first. The alpha of 128 must not reach the chain.
  expect_near(at(0, 80, 45), {25, 50, 100, 255}, 2, "premultiplied colour");
}

TEST_F(ImageSurfaceTest, LinearHdrChainGetsDecodedSrgb) {
  config.file.settings.hdr = true;
  // The setting is on for the whole engine, but only RIGHT is listed as HDR, so one mount covers
  // both kinds of chain.
  displays.hdr = {"RIGHT"};
  gpu.hdr_chains = true;
  const auto file = test::write_picture(std::filesystem::path(dir.path()) / "grey.png", 4, 4,
                                        std::vector<test::Rgba>(16, test::Rgba{128, 128, 128, 255}));
  show(file, kr::core::LayoutMode::clone, FitMode::cover);
  // These are ASSERTs because the expected colours below make sense only if each chain is of the
  // right kind.
  ASSERT_FALSE(state.surfaces[0].hdr);
  ASSERT_TRUE(state.surfaces[1].hdr);
  expect_near(at(0, 10, 10), {128, 128, 128, 255}, 1, "SDR chain keeps sRGB");
  // sRGB 128 is 0.2159 in linear light: 55 of 255.
  expect_near(at(1, 10, 10), {55, 55, 55, 255}, 2, "scRGB chain gets linear light");
}

TEST_F(ImageSurfaceTest, AFileThatIsNoPictureShowsBlackAndTheDecoderText) {
  const auto file = std::filesystem::path(dir.path()) / "notes.png";
  // The name says PNG but the content is text, so the failure has to come from decoding, not from
  // the extension or an absent file.
  std::ofstream(file) << "this is text\n";
  show(file, kr::core::LayoutMode::clone, FitMode::cover);
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& content = state.surfaces[i].content;
    ASSERT_EQ(content.kind, SurfaceContent::Kind::Message);
    // Only the prefix with the path is compared; the rest is the decoder's own wording.
    EXPECT_TRUE(content.text.starts_with("无法解码图片 (" + file.string() + "): ")) << content.text;
    // The black frame is presented once, unlike a picture, which is drawn twice at mount.
    EXPECT_EQ(gpu.chains[i]->presents, 1);
    expect_near(at(i, 5, 5), {0, 0, 0, 255}, 0, "black");
  }
}

}  // namespace
}  // namespace kr::engine
