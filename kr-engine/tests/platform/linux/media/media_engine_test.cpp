// Real playback of clips made by ffmpeg for the test (the test pattern, H.264
// in MP4 and VP9 in WebM, 2 s), headless into a texture of the render
// device on both render paths: frames arrive with advancing times, the
// picture shows the pattern's colour bars where they are, the loop starts
// over, and broken files give their error texts.
#include "platform/linux/media/media_engine_linux.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kr/engine/video/player.hpp"
#include "kr/testing/run_program.hpp"
#include "support/headless_device.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::linux_media::MpvRenderPath;

// Plays short ffmpeg clips through a VideoPlayer with the test in the renderer's place. A turn
// handles the player's events, asks for a new frame, draws it into a texture at the wanted size
// and reads that back as BGRA. run_until repeats turns until a test's condition holds or time runs
// out, and pts_seen gathers the time of each drawn frame for those conditions and the later
// checks. The clips are made once for the suite, while the device and pts_seen are new for each
// test. These constants are the clips' size and so also the native size a player should report.
constexpr std::uint32_t kW = 320, kH = 240;

class MediaEngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new kr::testing::TempDir();
    make_clip("clip.mp4", {"-c:v", "libx264", "-pix_fmt", "yuv420p"});
    make_clip("clip.webm", {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"});
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string path(const std::string& name) { return dir_->path() + "/" + name; }
  static void make_clip(const std::string& name, std::vector<std::string> codec) {
    std::vector<std::string> argv = {
        "ffmpeg", "-loglevel", "error", "-y",
        "-f",     "lavfi",     "-i",    fmt::format("testsrc=size={}x{}:rate=30:duration=2", kW, kH)};
    // ffmpeg applies options to the next file named after them, so the codec options go behind the
    // input and the output path comes last.
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(path(name));
    const auto r = kr::testing::run_program(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  void SetUp() override {
    auto d = test::headless_render_device();
    // A fatal failure in SetUp makes gtest skip the test body, so the tests can use device without
    // checking it.
    ASSERT_TRUE(d) << d.error().message;
    device = std::move(*d);
  }

  kr::core::Result<VideoPlayer> play(const std::string& file, MpvRenderPath render_path, float rate = 1.0f,
                                     std::optional<std::string> codec = std::nullopt) {
    // The factory captures render_path, a parameter of play, by reference, so it has to be called
    // before play returns. The engine works on the fixture's device; the player is a local of the
    // test body and is destroyed before the fixture is.
    return create_media_player(
        [&](auto notify) { return platform::linux_media::create_mpv_engine(*device, std::move(notify), render_path); },
        file, std::move(codec), false, 1.0f, rate);
  }

  // One frame turn as the renderer takes it; the frame's picture when a new one came.
  std::optional<std::vector<std::uint8_t>> turn(VideoPlayer& p, FrameSize size) {
    // Events come before the look at p.error, so an error they bring ends the turn before a frame
    // is asked for.
    handle_player_events(p);
    if (p.error) return std::nullopt;
    const auto pts = player_new_frame(p);
    if (!pts) return std::nullopt;
    auto frame = update_player_frame(p, *device, size, *pts);
    EXPECT_TRUE(frame) << frame.error().message;
    if (!frame) return std::nullopt;
    // The turn does the renderer's bookkeeping itself, and only once the frame was drawn, so a
    // failed draw counts neither in frames_presented nor in pts_seen.
    p.last_presented_pts = *pts;
    ++p.frames_presented;
    pts_seen.push_back(*pts);
    return device->read_bgra(**frame);
  }

  // Turns until `done` holds (at most 20 s); the last picture drawn.
  std::vector<std::uint8_t> run_until(VideoPlayer& p, FrameSize size, const std::function<bool()>& done) {
    std::vector<std::uint8_t> last;
    // Running out of time ends the loop without a failure, so callers have to check their
    // condition again afterwards.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      // Turns without a new frame keep the earlier picture. If no frame came at all the result is
      // empty, which the size check in expect_colour_bars reports.
      if (auto picture = turn(p, size)) last = std::move(*picture);
      std::this_thread::sleep_for(4ms);  // the engine's frame timer
    }
    return last;
  }

  std::unique_ptr<platform::RenderDevice> device;
  std::vector<std::int64_t> pts_seen;
  static kr::testing::TempDir* dir_;
};
kr::testing::TempDir* MediaEngineTest::dir_ = nullptr;

// The pattern's bars across the upper part: black, cyan, magenta, blue,
// yellow, green, red, white (R, G, B).
void expect_colour_bars(const std::vector<std::uint8_t>& bgra, std::uint32_t w, std::uint32_t h) {
  static constexpr std::array<std::array<int, 3>, 8> bars = {
      {{0, 0, 0}, {0, 255, 255}, {255, 0, 255}, {0, 0, 255}, {255, 255, 0}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}}};
  ASSERT_EQ(bgra.size(), std::size_t{w} * h * 4);
  for (const double fy : {0.2, 0.35}) {
    const auto y = static_cast<std::size_t>(fy * h);
    for (std::size_t i = 0; i < bars.size(); ++i) {
      // Samples the middle of each bar, away from the blurred borders. At width 320 a bar is 40
      // wide, so bar 1 is read at 1.5 × 320 / 8 = 60, inside 40 to 79.
      const auto x = static_cast<std::size_t>((static_cast<double>(i) + 0.5) * w / 8.0);
      const std::uint8_t* px = &bgra[(y * w + x) * 4];
      const std::array<int, 3> rgb = {px[2], px[1], px[0]};
      EXPECT_EQ(px[3], 255) << "frames are opaque";
      for (int c = 0; c < 3; ++c) {
        // Lossy coding and the conversion from YUV shift the colours a little. The bars use only 0
        // and 255 in each channel, so a margin of 48 cannot confuse two of them.
        EXPECT_NEAR(rgb[c], bars[i][c], 48) << "bar " << i << " at y " << fy << " channel " << c;
      }
    }
  }
}

struct Case {
  const char* file;
  MpvRenderPath path;
};

class MediaEnginePlayback : public MediaEngineTest, public ::testing::WithParamInterface<Case> {};

TEST_P(MediaEnginePlayback, FramesArriveShowTheBarsAndTheLoopStartsOver) {
  // At rate 2 the 2 s clip loops after 1 s.
  auto p = play(path(GetParam().file), GetParam().path, 2.0f);
  ASSERT_TRUE(p) << p.error().message;
  bool looped = false;
  const auto picture = run_until(*p, {kW, kH}, [&] {
    for (std::size_t i = 1; i < pts_seen.size(); ++i) {
      // A restart is a step back from a time above 10'000'000; a small step back near the start
      // does not count. Once set, looped stays set.
      if (pts_seen[i] < pts_seen[i - 1] && pts_seen[i - 1] > 10'000'000) looped = true;
    }
    return looped && pts_seen.size() > 40;
  });
  ASSERT_FALSE(p->error) << *p->error;
  EXPECT_EQ(p->native_width, kW);
  EXPECT_EQ(p->native_height, kH);
  EXPECT_TRUE(looped) << pts_seen.size() << " frames";
  // Times run forward between the loop's restarts.
  std::size_t forward = 0;
  for (std::size_t i = 1; i < pts_seen.size(); ++i) forward += pts_seen[i] > pts_seen[i - 1];
  // n frames make n - 1 steps, so this allows at most two that do not go forward, the loop's
  // restart among them. With 50 frames at least 47 of the 49 steps must rise.
  EXPECT_GE(forward + 3, pts_seen.size());
  expect_colour_bars(picture, kW, kH);
}

INSTANTIATE_TEST_SUITE_P(Clips, MediaEnginePlayback,
                         ::testing::Values(Case{"clip.mp4", MpvRenderPath::Software},
                                           Case{"clip.webm", MpvRenderPath::Software},
                                           Case{"clip.mp4", MpvRenderPath::OpenGl}),
                         [](const auto& param_info) {
                           // gtest needs test names that are unique and free of punctuation, so
                           // the file name cannot be used as it is. The last case becomes
                           // H264OpenGl.
                           return std::string(fs::path(param_info.param.file).extension() == ".mp4" ? "H264" : "VP9") +
                                  (param_info.param.path == MpvRenderPath::OpenGl ? "OpenGl" : "Software");
                         });

TEST_F(MediaEngineTest, AFrameScaledDownKeepsTheBarsInPlace) {
  auto p = play(path("clip.mp4"), MpvRenderPath::Software);
  ASSERT_TRUE(p) << p.error().message;
  const auto picture = run_until(*p, {160, 120}, [&] { return pts_seen.size() >= 3; });
  expect_colour_bars(picture, 160, 120);
}

TEST_F(MediaEngineTest, BrokenFilesGiveTheirErrorTexts) {
  const std::string garbage = path("garbage.mp4");
  {
    std::ofstream out(garbage, std::ios::binary);
    // A fixed formula gives the same bytes on each run. The largest product, 65535 × 7919, still
    // fits an int.
    for (int i = 0; i < 65536; ++i) out.put(static_cast<char>((i * 7919) % 251));
  }
  const std::string truncated = path("truncated.mp4");
  {
    const std::string whole = kr::testing::slurp(path("clip.mp4"));
    // ffmpeg by default writes an MP4's index behind the media data, so the first 600 bytes do not
    // include it.
    std::ofstream(truncated, std::ios::binary) << whole.substr(0, 600);
  }
  const struct {
    std::string file;
    std::string_view text;
  } cases[] = {
      {garbage, "无法解码：可能缺少对应的系统视频扩展（如 HEVC / AV1）或文件已损坏 (0xC00D36C4)"},
      {truncated, "无法解码"},
      {path("missing.mp4"), "读取媒体文件失败 (0x80070002)"},
  };
  for (const auto& c : cases) {
    auto p = play(c.file, MpvRenderPath::Software);
    // A bad or even missing file still yields a player; the failure turns up in p->error while the
    // turns run.
    ASSERT_TRUE(p) << p.error().message;
    run_until(*p, {kW, kH}, [&] { return p->error.has_value(); });
    ASSERT_TRUE(p->error) << c.file;
    EXPECT_TRUE(p->error->starts_with(c.text)) << *p->error;
    EXPECT_EQ(p->frames_presented, 0u);
  }
}

}  // namespace
}  // namespace kr::engine
