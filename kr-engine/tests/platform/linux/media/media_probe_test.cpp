// Real probes of clips and pictures made by ffmpeg for the test: codec,
// nominal frame rate, size and duration, and a thumbnail PNG that decodes
// (with libpng's own reader) to the fitted size and shows the picture. The
// probe runs on a thread with the import's 2 MiB stack.
#include <png.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "kr/core/platform/threads.hpp"
#include "kr/engine/image/thumbnail.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using kr::core::WallpaperKind;

// Runs make_thumbnail_png on files made for the test and checks both of its results, the returned
// MediaProbe and the PNG on disk. Each request goes through probe_on_import_thread, which makes
// the call on a thread with a small stack and passes its result or the thread's own error back.
// read_png then loads the thumbnail independently of the engine, and its size and mean brightness
// are compared with what the source should give. Text files in place of media must still yield a
// probe, without a thumbnail, while a missing file must yield an error.
struct DecodedPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

std::optional<DecodedPng> read_png(const fs::path& path) {
  png_image image{};
  // libpng refuses an image structure whose version is not set, so this comes before the first
  // call.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  // The format has to be set between the two read calls: the first fills in the file's own, and
  // the changed value makes the second convert to RGBA. PNG_IMAGE_SIZE depends on it too, so the
  // buffer is sized afterwards, for example 480 × 270 × 4 = 518400 bytes.
  image.format = PNG_FORMAT_RGBA;
  DecodedPng out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means rows packed without gaps, which lets the checks walk the buffer in
  // steps of 4.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return std::nullopt;
  return out;
}

// Mean of R, G and B over the picture, 0 to 255.
double mean_level(const DecodedPng& png) {
  double sum = 0;
  for (std::size_t i = 0; i < png.rgba.size(); i += 4) sum += png.rgba[i] + png.rgba[i + 1] + png.rgba[i + 2];
  // Alpha is left out of both the sum and the count. Two pixels of (30, 60, 90) and (0, 0, 0) give
  // 180 / (3 × 2) = 30.
  return sum / (3.0 * (png.rgba.size() / 4));
}

bool has_encoder(const std::string& name) {
  const auto r = kr::testing::run_program({"ffmpeg", "-hide_banner", "-encoders"});
  // The spaces on both sides make it a whole-word match; without them libx264 would also be found
  // in libx264rgb.
  return r.exit_code == 0 && r.out.find(" " + name + " ") != std::string::npos;
}

kr::core::Result<MediaProbe> probe_on_import_thread(const ThumbnailRequest& request) {
  std::optional<kr::core::Result<MediaProbe>> result;
  // The stack is 2 × 1048576 = 2097152 bytes. The lambda writes into the local result by
  // reference, so the thread must have ended before this function goes on.
  auto ran = kr::core::platform::run_joined_thread(2u << 20, [&] { result = make_thumbnail_png(request); });
  // If the thread did not run, result is still empty and must not be dereferenced, so this check
  // comes first.
  if (!ran) return std::unexpected(ran.error());
  return std::move(*result);
}

class MediaProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir = std::make_unique<kr::testing::TempDir>(); }
  static void TearDownTestSuite() { dir.reset(); }

  static fs::path path(const std::string& name) { return fs::path(dir->path()) / name; }
  // Two seconds of a moving test picture at 30000/1001 frames a second.
  static void make_clip(const fs::path& out, const std::string& size, const std::vector<std::string>& codec) {
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel",
                                     "error",  "-y",           "-f",
                                     "lavfi",  "-i",           "testsrc2=size=" + size + ":rate=30000/1001:duration=2"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    argv.push_back(out.string());
    const auto r = kr::testing::run_program(argv);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  static inline std::unique_ptr<kr::testing::TempDir> dir;
};

TEST_F(MediaProbeTest, VideosReportTheirStreamAndGetAFittedThumbnail) {
  struct Clip {
    const char* name;
    const char* encoder;
    std::vector<std::string> args;
    const char* size;
    const char* codec;
    // The expected thumbnail is the source scaled to fit 480 × 270 with its shape kept, enlarged
    // if need be. For 320 × 240 the height limits: 270 / 240 = 1.125 is less than 480 / 320 = 1.5,
    // giving 360 × 270. For 1280 × 544 the width limits: 0.375 gives 480 × 204.
    std::uint32_t width, height, thumb_width, thumb_height;
  };
  const Clip clips[] = {
      {"h264.mp4",
       "libx264",
       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
       "640x360",
       "H.264",
       640,
       360,
       480,
       270},
      {"vp9.webm",
       "libvpx-vp9",
       {"-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"},
       "320x240",
       "VP9",
       320,
       240,
       360,
       270},
      {"hevc.mkv",
       "libx265",
       {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error"},
       "1280x544",
       "HEVC",
       1280,
       544,
       480,
       204},
  };
  for (const Clip& clip : clips) {
    SCOPED_TRACE(clip.name);
    // Only this clip is passed over when ffmpeg lacks the encoder; the others are still tried.
    if (!has_encoder(clip.encoder)) {
      std::printf("no %s encoder here: %s not tried\n", clip.encoder, clip.name);
      continue;
    }
    make_clip(path(clip.name), clip.size, clip.args);
    // The test does not create the .thumbs directory, so the probe has to do it.
    const fs::path thumb = path(std::string(clip.name) + ".thumbs") / "t.png";
    auto probe = probe_on_import_thread({path(clip.name), thumb, WallpaperKind::video});
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->codec, clip.codec);
    ASSERT_TRUE(probe->fps);
    // 30000 / 1001 is about 29.970, so a margin of 0.001 also catches a rate rounded to 30.
    EXPECT_NEAR(*probe->fps, 30000.0 / 1001.0, 0.001);
    EXPECT_EQ(probe->width, clip.width);
    EXPECT_EQ(probe->height, clip.height);
    ASSERT_TRUE(probe->duration_ms);
    EXPECT_NEAR(static_cast<double>(*probe->duration_ms), 2000.0, 120.0);
    ASSERT_EQ(probe->thumbnail, thumb);
    auto png = read_png(thumb);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, clip.thumb_width);
    EXPECT_EQ(png->height, clip.thumb_height);
    EXPECT_GT(mean_level(*png), 40.0) << "the test picture is bright; a black thumbnail is a failed frame";
    // Starts at 3 to visit the alpha bytes: a video thumbnail must be fully opaque.
    for (std::size_t i = 3; i < png->rgba.size(); i += 4) ASSERT_EQ(png->rgba[i], 255);
  }
}

TEST_F(MediaProbeTest, PicturesReportTheirSizeAndTheExtensionAsCodec) {
  for (const char* name : {"photo.jpeg", "wide.png", "still.webp"}) {
    const auto r = kr::testing::run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                             "testsrc2=size=1600x400", "-frames:v", "1", path(name).string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  const struct {
    const char* name;
    const char* codec;
  } cases[] = {{"photo.jpeg", "JPEG"}, {"wide.png", "PNG"}, {"still.webp", "WEBP"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The suffix is added to the full name, so wide.png gets wide.png.png and the thumbnail does
    // not overwrite its source.
    const fs::path thumb = path(std::string(c.name) + ".png");
    auto probe = probe_on_import_thread({path(c.name), thumb, WallpaperKind::image});
    ASSERT_TRUE(probe) << probe.error().message;
    EXPECT_EQ(probe->codec, c.codec);
    EXPECT_EQ(probe->width, 1600u);
    EXPECT_EQ(probe->height, 400u);
    EXPECT_FALSE(probe->duration_ms);
    auto png = read_png(thumb);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 480u);
    // 1600 × 400 is limited by its width: 480 / 1600 = 0.3, and 400 × 0.3 = 120.
    EXPECT_EQ(png->height, 120u);
    EXPECT_GT(mean_level(*png), 40.0);
  }
}

TEST_F(MediaProbeTest, UnreadableFilesFallBackToTheSniffer) {
  std::ofstream(path("notes.mov")) << "not a movie at all";
  auto text = probe_on_import_thread({path("notes.mov"), path("notes.png"), WallpaperKind::video});
  ASSERT_TRUE(text) << text.error().message;
  // The content is plain text, so MOV can only come from the file's extension.
  EXPECT_EQ(text->codec, "MOV");
  EXPECT_EQ(text->width, 0u);
  EXPECT_FALSE(text->thumbnail);
  // Besides reporting no thumbnail, the failed attempt must leave no file behind.
  EXPECT_FALSE(fs::exists(path("notes.png")));

  std::ofstream(path("README")) << "plain text";
  auto readme = probe_on_import_thread({path("README"), path("readme.png"), WallpaperKind::image});
  ASSERT_TRUE(readme);
  // With no extension and no known content there is nothing to name, so the codec stays empty
  // while the probe itself succeeds.
  EXPECT_FALSE(readme->codec);

  // A file that cannot be opened is an error, unlike one that opens but is not media.
  auto gone = probe_on_import_thread({path("gone.mp4"), path("gone.png"), WallpaperKind::video});
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().message.starts_with("无法打开文件: ")) << gone.error().message;
}

}  // namespace
}  // namespace kr::engine
