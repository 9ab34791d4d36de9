// The picture decoder on real files that ffmpeg writes for the test from
// known raw pixels: each format decodes to those pixels (premultiplied
// BGRA), crops and scales land on the asked part and size, and damaged or
// foreign files fail with a text instead of a picture.
#include <gtest/gtest.h>

#include <fstream>

#include "kr/engine/image/image_decoder.hpp"
#include "kr/testing/run_program.hpp"
#include "support/picture_files.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;

using test::quadrant_pixels;
using test::Rgba;

// Has ffmpeg encode known raw pixels into a directory the suite shares, opens the results with
// create_wic_decoder and checks what scale_region returns. Opening and reading are separate steps
// that can each fail: opening gives a decoder or an error, and an opened decoder then gives a
// picture or an error for a crop and an output size. Successful pictures go through expect_pixels,
// which compares RGBA expectations with BGRA bytes. The directory lives from SetUpTestSuite to
// TearDownTestSuite, so a file from one test is still there in the next and file names must differ
// between tests.
class ImageDecoderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir = std::make_unique<kr::testing::TempDir>(); }
  static void TearDownTestSuite() { dir.reset(); }

  static fs::path encode(const std::string& name, int w, int h, const std::vector<Rgba>& px,
                         const std::vector<std::string>& codec_args = {}) {
    return test::write_picture(fs::path(dir->path()) / name, w, h, px, codec_args);
  }

  static fs::path write_bytes(const std::string& name, const std::string& bytes) {
    const fs::path p = fs::path(dir->path()) / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path goes to a decoder.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }

  static std::string read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string, not as an error.
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static std::unique_ptr<kr::testing::TempDir> dir;
};
std::unique_ptr<kr::testing::TempDir> ImageDecoderTest::dir;

// Every pixel of `img` within `tolerance` of `expected` (given as RGBA, compared as BGRA).
void expect_pixels(const BgraImage& img, const std::vector<Rgba>& expected, int tolerance, const std::string& label) {
  // The loop below indexes img.pixels by the length of expected, so a wrong size has to stop here.
  // The assertion leaves only this function; the calling test goes on.
  ASSERT_EQ(img.pixels.size(), expected.size() * 4) << label;
  // One worst difference over all pixels and channels gives a single failure line instead of one
  // for each wrong byte.
  int worst = 0;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto* p = &img.pixels[i * 4];
    // The bytes are promoted to int before the subtraction, so a channel that is too dark gives a
    // negative difference instead of wrapping round.
    const int d[] = {p[0] - expected[i].b, p[1] - expected[i].g, p[2] - expected[i].r, p[3] - expected[i].a};
    for (int v : d) worst = std::max(worst, std::abs(v));
  }
  EXPECT_LE(worst, tolerance) << label;
}

TEST_F(ImageDecoderTest, EachFormatDecodesToItsPixels) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    int tolerance;  // JPEG is lossy
  } cases[] = {
      {"q.png", {}, 0},
      {"q.bmp", {"-pix_fmt", "bgr24"}, 0},
      {"q.webp", {"-c:v", "libwebp", "-lossless", "1"}, 0},
      {"q.jpg", {"-q:v", "1", "-pix_fmt", "yuvj444p"}, 12},
      {"q.jpeg", {"-q:v", "1", "-pix_fmt", "yuvj444p"}, 12},
  };
  const auto px = quadrant_pixels(16, 16);
  for (const auto& c : cases) {
    const auto file = encode(c.name, 16, 16, px, c.args);
    auto decoder = create_wic_decoder(file);
    ASSERT_TRUE(decoder) << c.name << ": " << decoder.error().message;
    EXPECT_EQ((*decoder)->size(), (PixelSize{16, 16})) << c.name;
    auto img = (*decoder)->scale_region({0, 0, 16, 16}, {16, 16});
    ASSERT_TRUE(img) << c.name << ": " << img.error().message;
    EXPECT_EQ(img->width, 16u);
    EXPECT_EQ(img->height, 16u);
    // JPEG smears the quadrant edges: compare the quadrants' inner 4 × 4 only.
    if (c.tolerance > 0) {
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          // The quadrants of a 16 × 16 picture are 8 pixels wide, so x % 8 is the place inside one
          // and 2 to 5 are kept. For example x = 9 gives 1 and counts as edge, while x = 10 gives
          // 2 and is compared.
          const bool edge = (x % 8) < 2 || (x % 8) > 5 || (y % 8) < 2 || (y % 8) > 5;
          if (!edge) continue;
          // Edge pixels are overwritten with the expected colour so that expect_pixels passes
          // them. Alpha is left as decoded, so it is still compared over the whole picture.
          auto* p = &img->pixels[(y * 16 + x) * 4];
          const auto& e = px[y * 16 + x];
          p[0] = e.b, p[1] = e.g, p[2] = e.r;
        }
      }
    }
    expect_pixels(*img, px, c.tolerance, c.name);
  }
}

TEST_F(ImageDecoderTest, TransparentPngIsPremultiplied) {
  // Premultiplying scales each colour by alpha / 255: 200 × 128 / 255 = 100.4 gives 100, and 100
  // and 50 give 50 and 25. White at alpha 0 becomes all zeros, and opaque pixels stay as they are.
  // The tolerance of 1 leaves room for rounding.
  const std::vector<Rgba> px = {{200, 100, 50, 128}, {255, 255, 255, 0}, {10, 20, 30, 255}, {255, 0, 0, 255}};
  const auto file = encode("alpha.png", 2, 2, px);
  auto decoder = create_wic_decoder(file);
  ASSERT_TRUE(decoder) << decoder.error().message;
  auto img = (*decoder)->scale_region({0, 0, 2, 2}, {2, 2});
  ASSERT_TRUE(img) << img.error().message;
  expect_pixels(*img, {{100, 50, 25, 128}, {0, 0, 0, 0}, {10, 20, 30, 255}, {255, 0, 0, 255}}, 1, "alpha");
}

TEST_F(ImageDecoderTest, CropsAndScalesToTheAskedPartAndSize) {
  const auto file = encode("big.png", 64, 48, quadrant_pixels(64, 48));
  const auto jpeg = encode("big.jpg", 640, 480, quadrant_pixels(640, 480), {"-q:v", "1", "-pix_fmt", "yuvj444p"});
  // Each crop lies within one quadrant, up to its very border: in the 64 × 48 picture the
  // quadrants are 32 × 24, so the crop at 32,0 is exactly the upper right one. The output should
  // then be a single colour, and scaling that took in pixels from outside the crop would mix in a
  // neighbour's.
  const struct {
    fs::path file;
    PixelRect crop;
    PixelSize out;
    Rgba colour;  // of every pixel away from the borders
    int tolerance;
  } cases[] = {
      {file, {32, 0, 32, 24}, {5, 3}, {0, 255, 0, 255}, 1},       // the green quadrant, shrunk
      {file, {0, 24, 32, 24}, {100, 70}, {0, 0, 255, 255}, 1},    // the blue one, enlarged
      {file, {40, 30, 1, 1}, {33, 17}, {255, 255, 255, 255}, 0},  // one pixel filling the output
      {jpeg, {0, 0, 320, 240}, {20, 15}, {255, 0, 0, 255}, 12},   // JPEG shrunk while it decodes
      {jpeg, {320, 240, 320, 240}, {9, 9}, {255, 255, 255, 255}, 12},
  };
  for (const auto& c : cases) {
    auto decoder = create_wic_decoder(c.file);
    ASSERT_TRUE(decoder) << decoder.error().message;
    auto img = (*decoder)->scale_region(c.crop, c.out);
    ASSERT_TRUE(img) << img.error().message;
    ASSERT_EQ(img->width, c.out.width);
    ASSERT_EQ(img->height, c.out.height);
    // The expected picture is one colour at the output size, so the outermost rows and columns are
    // compared as well.
    expect_pixels(*img, std::vector<Rgba>(c.out.width * c.out.height, c.colour), c.tolerance,
                  c.file.filename().string() + " at " + std::to_string(c.crop.x) + "," + std::to_string(c.crop.y));
  }
}

TEST_F(ImageDecoderTest, ARectangleOutsideThePictureIsRefused) {
  const auto file = encode("small.png", 8, 8, quadrant_pixels(8, 8));
  auto decoder = create_wic_decoder(file);
  ASSERT_TRUE(decoder);
  // The first crop starts one past the last column (7), the second is 9 wide in a picture of 8,
  // and the third lies inside but has no width. The output size is valid each time, which leaves
  // the rectangle as the cause.
  for (const PixelRect crop : {PixelRect{8, 0, 1, 1}, PixelRect{0, 0, 9, 8}, PixelRect{4, 4, 0, 2}}) {
    auto img = (*decoder)->scale_region(crop, {4, 4});
    ASSERT_FALSE(img);
    // Only the start of the text is fixed; what follows the colon is free to vary.
    EXPECT_TRUE(img.error().message.starts_with("Clipper Initialize 失败: ")) << img.error().message;
  }
}

TEST_F(ImageDecoderTest, DamagedAndForeignFilesFailWithATextNeverAPicture) {
  const auto png = read_bytes(encode("whole.png", 64, 64, quadrant_pixels(64, 64)));
  const auto jpg =
      read_bytes(encode("whole.jpg", 256, 256, quadrant_pixels(256, 256), {"-q:v", "2", "-pix_fmt", "yuvj444p"}));
  // Cutting at 20 bytes ends the PNG inside its header chunk: 8 bytes of signature, 8 of chunk
  // length and type and 4 of width, so the height is gone.
  const struct {
    const char* name;
    std::string bytes;
  } unopenable[] = {
      {"text.png", "this is a text file, not a picture\n"},
      {"header-cut.png", png.substr(0, 20)},
      {"empty.jpg", ""},
      // JPEG XR: the library has no reader for it.
      {"photo.jxr", std::string("II\xBC\x01", 4) + std::string(200, '\x10')},
  };
  for (const auto& c : unopenable) {
    auto decoder = create_wic_decoder(write_bytes(c.name, c.bytes));
    ASSERT_FALSE(decoder) << c.name;
    EXPECT_FALSE(decoder.error().message.empty()) << c.name;
  }
  EXPECT_FALSE(create_wic_decoder(fs::path(dir->path()) / "missing.png"));

  // The header is whole, the pixel data is not: reading them fails.
  for (const auto& [name, bytes] : {std::pair{"data-cut.png", png.substr(0, png.size() / 2)},
                                    std::pair{"data-cut.jpg", jpg.substr(0, jpg.size() / 2)}}) {
    auto decoder = create_wic_decoder(write_bytes(name, bytes));
    ASSERT_TRUE(decoder) << name << ": " << decoder.error().message;
    // The size is still known from the whole header, so the full picture can be asked for and the
    // damage shows only when the pixels are read.
    auto img = (*decoder)->scale_region({0, 0, (*decoder)->size().width, (*decoder)->size().height}, {32, 32});
    ASSERT_FALSE(img) << name;
    EXPECT_TRUE(img.error().message.starts_with("CopyPixels 失败: ")) << img.error().message;
  }
}

}  // namespace
}  // namespace kr::engine
