// The probe's decisions with stand-in media facilities: which reader a kind
// uses, the fixed answers, the header sniffer as the fall-back, and that a
// thumbnail failure never fails the probe.
#include "kr/engine/image/thumbnail.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "kr/testing/run_program.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using kr::core::WallpaperKind;

// Packs the first character into the lowest byte, as FourCC values are stored: "H264" becomes
// 0x34363248. The array of 5 admits four characters and the terminator, so a literal of another
// length does not compile. The casts to unsigned char keep a character above 127 from spreading
// its sign bit over the other bytes.
constexpr std::uint32_t code(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

TEST(CodecFromFourcc, NamesTheKnownCodesAndSpellsTheRest) {
  // Known codes are matched with their case: "H264" gets its usual name, while "h264" is just
  // spelled out. Zero, a code with a space and a value whose bytes are not plain characters all
  // give "Unknown".
  const struct {
    std::uint32_t fourcc;
    const char* name;
  } cases[] = {
      {code("H264"), "H.264"},  {code("HEVC"), "HEVC"}, {code("AV01"), "AV1"}, {code("VP90"), "VP9"},
      {code("VP80"), "VP8"},    {code("WVC1"), "WMV"},  {code("WMV3"), "WMV"}, {code("MJPG"), "MJPEG"},
      {code("MP4V"), "MP4V"},   {code("h264"), "h264"}, {0, "Unknown"},        {code("AB C"), "Unknown"},
      {0xe06d8026u, "Unknown"},  // a subtype that is no character code
  };
  for (const auto& c : cases) EXPECT_EQ(codec_from_fourcc(c.fourcc), c.name) << std::hex << c.fourcc;
}

TEST(FitWithin, KeepsTheShapeInsideTheBox) {
  // The smaller of the two ratios decides. For 640x480 the height limits: 270 / 480 = 0.5625, and
  // 640 * 0.5625 = 360. A 1x5000 picture would come out 0.054 wide and is raised to 1 pixel, but a
  // picture with a zero side gives 0x0.
  const struct {
    PixelSize picture;
    PixelSize fitted;
  } cases[] = {
      {{1920, 1080}, {480, 270}}, {{640, 480}, {360, 270}},
      {{3000, 500}, {480, 80}},   {{100, 50}, {480, 240}},  // small pictures grow to the box
      {{1, 5000}, {1, 270}},      {{0, 10}, {0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_within(c.picture, kThumbnailBox), c.fitted) << c.picture.width;
}

class FakeDecoder final : public ImageDecoder {
 public:
  explicit FakeDecoder(PixelSize s) : size_(s) {}
  PixelSize size() const override { return size_; }
  kr::core::Result<RgbaImage> fit(PixelSize box) override {
    // Uses the real fitting function, so the width that later reaches the encoder reveals which
    // box the probe asked for.
    const PixelSize out = fit_within(size_, box);
    return RgbaImage{out.width, out.height, std::vector<std::uint8_t>(out.width * out.height * 4, 200)};
  }
  kr::core::Result<BgraImage> scale_region(PixelRect, PixelSize) override { return kr::core::fail("unused"); }

 private:
  PixelSize size_;
};

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fakes look at the fixture's members when they are called, not here, so a test can set
    // them after SetUp and change them between probes. An empty video or image means that the
    // reader refuses the file.
    io.read_video = [this](const fs::path&, std::optional<PixelSize> box) -> kr::core::Result<VideoFacts> {
      // Counted before the refusal, so failed attempts show in the counters too.
      ++video_reads;
      if (!video) return kr::core::fail("无法打开视频文件 (x): Invalid data found when processing input");
      VideoFacts facts = *video;
      // A frame is supplied just when a box is given. Its width of 2 is unlike any fitted size
      // used here, which lets a test recognise this frame at the encoder.
      if (box) facts.frame = RgbaImage{2, 1, std::vector<std::uint8_t>(8, 9)};
      return facts;
    };
    io.open_image = [this](const fs::path&) -> kr::core::Result<std::unique_ptr<ImageDecoder>> {
      ++image_opens;
      if (!image) return kr::core::fail("无法打开图片文件 (x): not a known file format");
      return std::unique_ptr<ImageDecoder>(std::make_unique<FakeDecoder>(*image));
    };
    io.encode_png = [this](const RgbaImage& picture) -> kr::core::Result<std::string> {
      // Noted before the failure switch, so the list holds attempts and not successes.
      encoded.push_back(picture.width);
      if (png_fails) return kr::core::fail("PNG 编码失败");
      // Plain text in place of a real PNG, so the thumbnail file can be compared as a string.
      return std::string("PNG bytes");
    };
  }
  fs::path file(const std::string& name, const std::string& bytes) const {
    const fs::path p = fs::path(dir.path()) / name;
    // Binary mode keeps the bytes as given, and the temporary stream is closed at the end of the
    // statement, before the probe opens the file.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Nothing in the fixture creates the "thumbs" folder, so a written thumbnail also shows that the
  // probe makes the missing folder.
  fs::path thumb() const { return fs::path(dir.path()) / "thumbs" / "id.png"; }

  kr::testing::TempDir dir;
  MediaFacilities io;
  std::optional<VideoFacts> video;
  std::optional<PixelSize> image;
  bool png_fails = false;
  int video_reads = 0;
  int image_opens = 0;
  std::vector<std::uint32_t> encoded;
};

TEST_F(ProbeTest, VideosTakeTheReadersFactsAndItsFrame) {
  // The facts carry no frame; the fake reader adds it when a box is asked for.
  video = VideoFacts{12000, "H.264", 29.97f, 1920, 1080, std::nullopt};
  auto probe = make_thumbnail_png({file("clip.mp4", "x"), thumb(), WallpaperKind::video}, io);
  ASSERT_TRUE(probe) << probe.error().message;
  EXPECT_EQ(probe->codec, "H.264");
  EXPECT_EQ(probe->duration_ms, 12000u);
  EXPECT_FLOAT_EQ(*probe->fps, 29.97f);
  EXPECT_EQ(probe->width, 1920u);
  EXPECT_EQ(probe->thumbnail, thumb());
  EXPECT_EQ(kr::testing::slurp(thumb().string()), "PNG bytes");
  EXPECT_EQ(encoded, std::vector<std::uint32_t>{2}) << "the reader's own frame";
  // The reader's frame is enough for the thumbnail, so the image decoder must stay untouched.
  EXPECT_EQ(image_opens, 0);
}

TEST_F(ProbeTest, PicturesTakeTheDecodersSizeAndTheExtension) {
  image = PixelSize{4000, 3000};
  // The codec comes from the last extension, whatever its case, and not from the contents, which
  // are a single "x". Without an extension it stays empty and the probe still succeeds.
  const struct {
    const char* name;
    std::optional<std::string> codec;
  } cases[] = {{"photo.jpeg", "JPEG"}, {"Shot.Png", "PNG"}, {"README", std::nullopt}, {"archive.tar.webp", "WEBP"}};
  for (const auto& c : cases) {
    auto probe = make_thumbnail_png({file(c.name, "x"), thumb(), WallpaperKind::image}, io);
    ASSERT_TRUE(probe) << c.name;
    EXPECT_EQ(probe->codec, c.codec) << c.name;
    EXPECT_EQ(probe->width, 4000u);
    EXPECT_EQ(probe->height, 3000u);
    EXPECT_FALSE(probe->duration_ms);
    EXPECT_FALSE(probe->fps);
  }
  // 4000x3000 is limited by the height: 270 / 3000 = 0.09, and 4000 * 0.09 = 360.
  EXPECT_EQ(encoded.back(), 360u);
  EXPECT_EQ(video_reads, 0);
}

TEST_F(ProbeTest, WhatNoReaderOpensIsSniffedAndStillGetsAThumbnailAttempt) {
  // A PNG header the decoder refuses: the sniffer reads its size.
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x02\x80\0\0\x01\xe0", 24);
  // The explicit length of 24 is needed because the header contains zero bytes, which would end an
  // ordinary literal early. The size is stored with the high byte first: 02 80 is 640 and 01 e0 is
  // 480.
  auto probe = make_thumbnail_png({file("odd.png", png), thumb(), WallpaperKind::image}, io);
  ASSERT_TRUE(probe) << probe.error().message;
  EXPECT_EQ(probe->codec, "PNG");
  EXPECT_EQ(probe->width, 640u);
  EXPECT_EQ(probe->height, 480u);
  EXPECT_FALSE(probe->thumbnail);
  EXPECT_EQ(image_opens, 2) << "the probe, then the thumbnail";
  EXPECT_EQ(video_reads, 1) << "a picture the decoder refuses may still be one the media reader reads";

  auto mov = make_thumbnail_png({file("notes.mov", "just text"), thumb(), WallpaperKind::video}, io);
  ASSERT_TRUE(mov);
  // The text holds no video header, so the codec can come just from the extension, and the unknown
  // size is given as 0 rather than as an error.
  EXPECT_EQ(mov->codec, "MOV");
  EXPECT_EQ(mov->width, 0u);
  EXPECT_FALSE(mov->thumbnail);
  // The counter carries on from the picture above, so 2 means one more read for this file.
  EXPECT_EQ(video_reads, 2) << "the media reader is not asked twice";
}

TEST_F(ProbeTest, TheSniffersErrorIsTheOnlyFailure) {
  // The file is not created and the fake reader refuses too, so the sniffer is the last resort,
  // and it cannot open the file either.
  auto missing = make_thumbnail_png({fs::path(dir.path()) / "gone.mp4", thumb(), WallpaperKind::video}, io);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("无法打开文件: ")) << missing.error().message;
  EXPECT_FALSE(fs::exists(thumb()));
}

TEST_F(ProbeTest, ThumbnailFailuresOnlyLeaveItOut) {
  video = VideoFacts{1000, "VP9", 30.0f, 640, 360, std::nullopt};
  png_fails = true;
  auto probe = make_thumbnail_png({file("a.webm", "x"), thumb(), WallpaperKind::video}, io);
  // The facts were already read, so a failed encoding leaves just the thumbnail empty.
  ASSERT_TRUE(probe);
  EXPECT_FALSE(probe->thumbnail);
  EXPECT_EQ(probe->codec, "VP9");

  png_fails = false;
  // A regular file in the place of the parent folder makes creating it fail whatever rights the
  // test runs with, which a read-only folder would not.
  file("blocker", "a file where the thumbs folder should be");
  auto blocked =
      make_thumbnail_png({file("b.webm", "x"), fs::path(dir.path()) / "blocker" / "b.png", WallpaperKind::video}, io);
  ASSERT_TRUE(blocked);
  EXPECT_FALSE(blocked->thumbnail);
}

TEST_F(ProbeTest, WebAndLiveItemsHaveFixedAnswers) {
  const struct {
    WallpaperKind kind;
    const char* codec;
  } cases[] = {{WallpaperKind::web, "HTML"}, {WallpaperKind::shader, "实时渲染"}, {WallpaperKind::scene, "实时渲染"}};
  for (const auto& c : cases) {
    // The path is a web address that no file reader could open. It is passed for the shader and
    // scene kinds as well, as their answers do not depend on it.
    auto probe = make_thumbnail_png({"https://example.invalid/page.html", thumb(), c.kind}, io);
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->codec, c.codec);
    EXPECT_EQ(probe->width, 3840u);
    EXPECT_EQ(probe->height, 2160u);
    EXPECT_FLOAT_EQ(*probe->fps, 60.0f);
    EXPECT_FALSE(probe->duration_ms);
    EXPECT_FALSE(probe->thumbnail);
  }
  // Checked after the loop, so it covers the three kinds together.
  EXPECT_EQ(video_reads + image_opens, 0);
}

}  // namespace
}  // namespace kr::engine
