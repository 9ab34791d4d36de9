// Video items through the mount and the frame, with fake media engines and
// the real render device: one player per source, one owner of the sound,
// fit and span placement, grading, and presents only on a new frame.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/render/frame.hpp"
#include "kr/testing/run_program.hpp"
#include "support/engine_fakes.hpp"
#include "support/fake_media_engine.hpp"
#include "support/log_capture.hpp"
#include "support/test_device.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using kr::core::FitMode;
using kr::core::WallpaperKind;
using test::item;

// Monitors are placed by their left edge alone, so two calls with left 0 and left 160 stand side
// by side. The top edge is not set and keeps its default.
DisplayOutput output(std::string name, int left, int width, int height) {
  DisplayOutput o;
  o.device_name = std::move(name);
  o.left = left;
  o.right = left + width;
  o.bottom = height;
  o.frequency_hz = 60;
  return o;
}

// Two 160x90 monitors form a 320x90 desktop, and the "*" assignment shows "vid" on both. Nothing
// is mounted in the constructor: each test first adjusts config and media, then calls
// build_surfaces, which reads them.
class VideoMountTest : public ::testing::Test, public test::MountFakes {
 protected:
  VideoMountTest() {
    displays.list = {output("LEFT", 0, 160, 90), output("RIGHT", 160, 160, 90)};
    clip = (std::filesystem::path(dir.path()) / "clip.mp4").string();
    other = (std::filesystem::path(dir.path()) / "other.mp4").string();
    // One byte is enough, because the fake engine stands in for decoding and the mount only needs
    // the path to exist. The temporary stream closes at the end of the statement, so the file is
    // there before any mount.
    std::ofstream(clip) << "x";
    std::ofstream(other) << "x";
    config.file.wallpapers = {item("vid", WallpaperKind::video, clip), item("vid2", WallpaperKind::video, other)};
    config.file.assignments = {{"*", "vid", FitMode::cover}};
    config.file.settings.transition_style = kr::core::TransitionStyle::none;
    config.file.settings.audio = true;
    clock.t += 1000s;
    // The factories capture the fixture, so gpu and media steer the device and engines that a
    // later build_surfaces creates.
    services.create_device = [this] { return test::create_test_device(gpu); };
    services.create_media_engine = [this](platform::RenderDevice&, auto notify) {
      return test::make_fake_media_engine(media, std::move(notify));
    };
    // The log capture is one instance shared by all tests; lines left by an earlier test would
    // otherwise satisfy logged().
    test::LogCapture::instance().clear();
  }
  // Surfaces are released in the destructor body, while the fakes they were built with are still
  // alive.
  ~VideoMountTest() override { release_surfaces(state, desktop); }

  static bool logged(std::string_view text) { return test::LogCapture::instance().count(text) > 0; }
  // Moves the clock on by 16 ms before drawing, so each call is a separate tick of a roughly 60 Hz
  // engine.
  FrameResult frame() {
    FrameServices services_{desktop, clock, [] { return std::nullopt; }};
    clock.advance(16ms);
    return render_frame(state, services_);
  }
  // An unknown key throws, which fails the test instead of handing out a bad reference. Look the
  // player up again after a rebuild rather than keeping the reference.
  VideoPlayer& player(std::string_view key) {
    for (auto& [k, p] : state.players) {
      if (k == key) return p;
    }
    throw std::runtime_error("no player");
  }
  // B, G, R, A at a fraction of a surface's back buffer.
  std::array<int, 4> pixel(std::size_t surface, double fx, double fy) {
    // Fractions must stay below 1. On a 160x90 chain, 0.5 and 0.5 give x 80 and y 45, so the pixel
    // starts at byte (45 * 160 + 80) * 4 = 29120.
    auto& c = *gpu.chains.at(surface);
    const auto px = state.device->read_bgra(c);
    const auto x = static_cast<std::size_t>(fx * c.width()), y = static_cast<std::size_t>(fy * c.height());
    const auto* p = &px[(y * c.width() + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
  int presents(std::size_t surface) { return gpu.chains.at(surface)->presents; }

  kr::testing::TempDir dir;
  std::string clip, other;
};

TEST_F(VideoMountTest, OneSourceOnEveryMonitorIsOnePlayerThatPresentsOnlyNewFrames) {
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  // Players are keyed by the wallpaper item, not by the monitor, so two surfaces lead to one
  // player and one engine.
  ASSERT_EQ(state.players.size(), 1u);
  EXPECT_EQ(media.engines, 1);
  for (const auto& s : state.surfaces) {
    EXPECT_EQ(s.content.kind, SurfaceContent::Kind::Video);
    EXPECT_EQ(s.content.player_key, "vid");
    EXPECT_FALSE(s.has_frame);
    EXPECT_FALSE(s.content.grade_target);  // neutral adjustments
  }
  EXPECT_TRUE(player("vid").sound_on);
  // A surface without its first frame keeps asking for ticks, even though the video has nothing to
  // give yet.
  EXPECT_TRUE(needs_frame(state, clock.now()));

  frame();  // not ready: nothing drawn
  EXPECT_EQ(presents(0) + presents(1), 0);
  media.ready(160, 90, 0);
  frame();
  EXPECT_EQ(media.transfers, 1);  // decoded once for both monitors
  EXPECT_EQ(presents(0), 1);
  EXPECT_EQ(presents(1), 1);
  EXPECT_TRUE(state.surfaces[0].has_frame && state.surfaces[1].has_frame);
  EXPECT_TRUE(logged(fmt::format("[INFO] [kr_engine::platform::windows::player] 已呈现视频帧 #1 (pts=0, {})", clip)));
  const auto red = std::array<int, 4>{0, 0, 255, 255};
  EXPECT_EQ(pixel(0, 0.5, 0.5), red);
  EXPECT_EQ(pixel(1, 0.1, 0.9), red);

  // A 60 Hz engine on a 30 fps video: every other tick has a new frame.
  for (int tick = 1; tick <= 8; ++tick) {
    // Timestamps count 100 ns units, so 333'333 is a thirtieth of a second. Ticks 2, 4, 6 and 8
    // move it: four new frames, plus the one drawn before the loop, make the five presents below.
    if (tick % 2 == 0) *media.pts += 333'333;
    frame();
  }
  EXPECT_EQ(presents(0), 5);
  EXPECT_EQ(media.transfers, 5);
  EXPECT_EQ(player("vid").frames_presented, 5u);
  EXPECT_EQ(player("vid").last_presented_pts, 4 * 333'333);
}

TEST_F(VideoMountTest, TheSoundGoesToTheFirstPlayerCreatedWithIt) {
  config.file.layout = kr::core::LayoutMode::perMonitor;
  // The entry naming RIGHT beats "*", which is left with LEFT. RIGHT is listed first on purpose:
  // players are created in monitor order, not assignment order.
  config.file.assignments = {{"RIGHT", "vid2", FitMode::cover}, {"*", "vid", FitMode::cover}};
  build_surfaces(state, services);
  ASSERT_EQ(state.players.size(), 2u);
  EXPECT_TRUE(player("vid").sound_on);  // LEFT comes first
  EXPECT_FALSE(player("vid2").sound_on);
  EXPECT_EQ(media.count("muted 0"), 1u);
  EXPECT_EQ(media.count("muted 1"), 1u);

  // An item's own mute and volume replace the settings.
  config.file.wallpapers[0].adjustments.mute_override = true;
  config.file.wallpapers[1].adjustments.volume_override = 0.25f;
  // Forget the calls of the first mount, so that the volume count below covers the second one
  // alone.
  media.calls.clear();
  build_surfaces(state, services);
  EXPECT_FALSE(player("vid").sound_on);
  // A player muted by its own item does not claim the sound, so it passes to the next one although
  // "vid" is still created first.
  EXPECT_TRUE(player("vid2").sound_on);
  EXPECT_EQ(media.count("volume 0.25"), 1u);
}

TEST_F(VideoMountTest, StateTextsOfMissingFilesAndFailedPlayers) {
  config.file.layout = kr::core::LayoutMode::perMonitor;
  config.file.wallpapers[1].path = clip + ".gone";
  config.file.assignments = {{"RIGHT", "vid2", FitMode::cover}, {"*", "vid", FitMode::cover}};
  // Engine creation fails for every player here, yet RIGHT reports the absent file: that check
  // decides its text. Both surfaces stay mounted to carry their messages.
  media.fail_create = true;
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  EXPECT_EQ(state.surfaces[0].content.text,
            R"(创建 IMFMediaEngine 失败: Error { code: HRESULT(0x80004005), message: "没有注册类" })");
  EXPECT_EQ(state.surfaces[1].content.text, "文件不存在或已移动");
  EXPECT_TRUE(state.players.empty());
  EXPECT_FALSE(needs_frame(state, clock.now()));

  // A playback error: the player is skipped, and no longer asks for frames.
  media.fail_create = false;
  config.file.wallpapers[1].path = other;
  build_surfaces(state, services);
  media.ready(160, 90, 0);
  // The notify object belongs to the engine created last, which is "vid2" on RIGHT. Its video is
  // ready, so only the error keeps it from presenting.
  media.notify->event_notify(platform::media_event_error, platform::media_err_decode, 0x80004005u);
  frame();
  EXPECT_EQ(presents(1), 0);
  EXPECT_TRUE(player("vid2").error);
  EXPECT_TRUE(logged("视频播放出错"));
}

TEST_F(VideoMountTest, ContainLetterboxesInBlackAndSpanSplitsTheFrame) {
  // A 4:3 video contained on a 16:9 monitor: black bars left and right.
  config.file.assignments = {{"*", "vid", FitMode::contain}};
  build_surfaces(state, services);
  // 120x90 fits 160x90 at scale 1 and leaves 40 pixels, 20 on each side. The sample at 0.05 is x
  // 8, inside the left bar.
  media.ready(120, 90, 0);
  frame();
  EXPECT_EQ(pixel(0, 0.05, 0.5), (std::array<int, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(0, 0.5, 0.5), (std::array<int, 4>{0, 0, 255, 255}));

  // Span: a 32:9 video over both monitors, one half each, drawn once.
  config.file.layout = kr::core::LayoutMode::span;
  config.file.assignments = {{"*", "vid", FitMode::cover}};
  // Start the fake afresh, so that the transfer count below belongs to the span mount alone.
  media = {};
  build_surfaces(state, services);
  media.ready(320, 90, 0);
  frame();
  EXPECT_EQ(presents(0), 1);
  EXPECT_EQ(presents(1), 1);
  EXPECT_EQ(media.transfers, 1);
  // The video matches the 320x90 desktop, so cover crops nothing. RIGHT starts at 160 of 320,
  // hence source left 0.5, and fills its own 160 pixels.
  const auto placed = video_placement(state, 1, 320, 90);
  ASSERT_TRUE(placed);
  EXPECT_FLOAT_EQ(placed->src_left, 0.5f);
  EXPECT_EQ(placed->width, 160);
}

TEST_F(VideoMountTest, GradedSurfacesAndRestingOnes) {
  config.file.wallpapers[0].adjustments.brightness = 0.5f;
  build_surfaces(state, services);
  // Any adjustment away from neutral needs an intermediate target to grade from; with neutral ones
  // the first test finds none.
  ASSERT_TRUE(state.surfaces[0].content.grade_target);
  EXPECT_FLOAT_EQ(state.surfaces[0].content.adjustments.brightness, 0.5f);
  // White leaves room to see darkening. The bounds are loose on purpose, so the test does not pin
  // the grading formula.
  media.colour = {255, 255, 255, 255};
  media.ready(160, 90, 0);
  frame();
  const auto graded = pixel(0, 0.5, 0.5);
  EXPECT_LT(graded[0], 200);  // darkened by the grade pass
  EXPECT_GT(graded[0], 40);
  EXPECT_EQ(presents(0), 1);

  // A paused surface that has its frame is not drawn; a player paused by the
  // policy is skipped altogether.
  state.surfaces[0].pause = 0;
  *media.pts += 1;
  frame();
  EXPECT_EQ(presents(0), 1);
  // One new timestamp, two outcomes: the paused surface stays at 1 present while its neighbour,
  // fed by the same player, goes to 2.
  EXPECT_EQ(presents(1), 2);
  player("vid").paused_by_policy = true;
  *media.pts += 1;
  frame();
  EXPECT_EQ(presents(1), 2);
  // The resting surface is shown again when the window system asks.
  redraw_resting_surfaces(state);
  // The redraw needs neither a new frame nor an active player: the surface is paused and so is its
  // player.
  EXPECT_EQ(presents(0), 2);
  EXPECT_EQ(pixel(0, 0.5, 0.5), graded);
}

TEST_F(VideoMountTest, AVideoMountedOnARestingMonitorStillShowsItsFirstFrame) {
  build_surfaces(state, services);
  // Zero is a set pause value here, not "off". The pause only takes effect once a surface has a
  // frame, which is why needs_frame is still true below.
  for (auto& s : state.surfaces) s.pause = 0;
  EXPECT_TRUE(needs_frame(state, clock.now()));
  media.ready(160, 90, 0);
  frame();
  EXPECT_EQ(presents(0), 1);
  EXPECT_EQ(presents(1), 1);
  EXPECT_FALSE(needs_frame(state, clock.now()));
  *media.pts += 1;
  frame();
  EXPECT_EQ(presents(0), 1);
}

TEST_F(VideoMountTest, FailedTransfersAndALostDevice) {
  build_surfaces(state, services);
  media.ready(160, 90, 0);
  media.fail_transfer = true;
  frame();
  // One failure gives two warnings: the engine's names the item key, the player's names the file
  // path.
  EXPECT_TRUE(logged(
      "[WARN] [kr_engine::platform::windows::engine] 视频帧呈现失败 (vid): TransferVideoFrame 失败: 参数错误。"));
  EXPECT_TRUE(logged(
      fmt::format("[WARN] [kr_engine::platform::windows::player] TransferVideoFrame 失败 ({}): 参数错误。", clip)));
  EXPECT_EQ(player("vid").frames_presented, 0u);
  EXPECT_FALSE(state.surfaces[0].has_frame);
  media.fail_transfer = false;
  frame();  // the same frame counts as new again
  EXPECT_EQ(player("vid").frames_presented, 1u);

  *media.pts += 1;
  gpu.lost_presents = 1;
  // The transfer works this time but the present reports the lost device, so the frame is not
  // added to frames_presented.
  EXPECT_EQ(frame(), FrameResult::DeviceLost);
  EXPECT_TRUE(logged("[WARN] [kr_engine::platform::windows::engine] 检测到显卡设备丢失，准备重建渲染管线"));
  EXPECT_EQ(player("vid").frames_presented, 1u);
}

}  // namespace
}  // namespace kr::engine
