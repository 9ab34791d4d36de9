// The image wallpaper's canvas on small canvases: placement by fit and span,
// the crop rectangle and its saturating casts, rows copied with clipping,
// the framing and colour passes with their thresholds, and the errors. The
// picture comes from a stand-in decoder that samples a known picture
// (nearest pixel), so positions can be checked exactly.
#include "kr/engine/image/image.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/log_capture.hpp"
#include "support/test_device.hpp"

namespace kr::engine {
namespace {

using kr::core::FitMode;
using kr::core::LayoutMode;
using kr::core::Placement;
using kr::core::WallpaperAdjustments;

// Members follow the byte order of the pixel buffers, so four bytes can be listed straight into
// one. The defaulted comparison covers alpha too: a pixel of the right colour with alpha 40 is not
// equal to the opaque one. Alpha is opaque unless given.
struct Bgra {
  std::uint8_t b = 0, g = 0, r = 0, a = 255;
  bool operator==(const Bgra&) const = default;
};
constexpr Bgra kBlack{0, 0, 0, 255}, kRed{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kBlue{255, 0, 0, 255},
    kWhite{255, 255, 255, 255};

// Builds the buffer row by row from the top with no padding between rows, so it ends up holding w
// * h * 4 bytes. A zero width or height gives an image with an empty buffer, which the error test
// uses.
BgraImage picture_of(std::uint32_t w, std::uint32_t h, const std::function<Bgra(std::uint32_t, std::uint32_t)>& at) {
  BgraImage img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const Bgra p = at(x, y);
      img.pixels.insert(img.pixels.end(), {p.b, p.g, p.r, p.a});
    }
  }
  return img;
}

BgraImage filled(std::uint32_t w, std::uint32_t h, Bgra colour) {
  return picture_of(w, h, [&](auto, auto) { return colour; });
}

// Red, green / blue, white quadrants.
BgraImage quadrants(std::uint32_t w, std::uint32_t h) {
  // The halves use integer division, so an odd middle row or column belongs to the lower or right
  // half. A 1x1 picture would be all white, since neither y < 0 nor x < 0 can hold.
  return picture_of(w, h, [&](std::uint32_t x, std::uint32_t y) {
    if (y < h / 2) return x < w / 2 ? kRed : kGreen;
    return x < w / 2 ? kBlue : kWhite;
  });
}

Bgra pixel(const BgraImage& img, std::uint32_t x, std::uint32_t y) {
  // The row product is widened before multiplying so that it cannot wrap at 32 bits. Nothing
  // checks the range here: callers must keep x below the width and y below the height. For a
  // 4-wide image, pixel (1, 2) starts at byte (2 * 4 + 1) * 4 = 36.
  const auto* p = &img.pixels[(static_cast<std::size_t>(y) * img.width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Samples its picture at the nearest pixel; remembers what it was asked.
class StandInDecoder final : public ImageDecoder {
 public:
  // Takes its own copy of the picture. When scale_error is set, opening and size() still work and
  // scale_region alone fails, so a test can tell a failure while scaling from one while opening.
  explicit StandInDecoder(BgraImage picture, std::optional<std::string> scale_error = std::nullopt)
      : picture_(std::move(picture)), error_(std::move(scale_error)) {}
  PixelSize size() const override { return {picture_.width, picture_.height}; }
  // The canvas is meant to come from scale_region; a call to this method would surface as an error
  // in the test.
  kr::core::Result<RgbaImage> fit(PixelSize) override { return kr::core::fail("unused"); }
  kr::core::Result<BgraImage> scale_region(PixelRect crop, PixelSize out) override {
    // Recorded before the error check, so a scaling that fails still leaves its request in the
    // list.
    asked.push_back({crop, out});
    if (error_) return kr::core::fail(*error_);
    return picture_of(out.width, out.height, [&](std::uint32_t x, std::uint32_t y) {
      // Adding half the crop size before dividing picks the source pixel nearest the middle of the
      // output pixel. Scaling 4 pixels to 1 reads (0 + 2) / 1 = 2, the third pixel. Scaling 2 to 4
      // reads 0, 0, 1, 1. The quotient stays below the crop size, so a crop inside the picture is
      // not overrun.
      return pixel(picture_, crop.x + (x * crop.width + crop.width / 2) / out.width,
                   crop.y + (y * crop.height + crop.height / 2) / out.height);
    });
  }
  // Static because the decoder is owned by the code under test and may be gone by the time a test
  // looks. The list outlives single tests, so a test that counts requests has to clear it first.
  static inline std::vector<std::pair<PixelRect, PixelSize>> asked;

 private:
  BgraImage picture_;
  std::optional<std::string> error_;
};

ImageOpener opener_of(BgraImage picture, std::optional<std::string> scale_error = std::nullopt) {
  // Captures by value: the opener can be used after the arguments are gone, and each opening
  // builds a fresh decoder with its own copy of the picture. The path is ignored, so no file needs
  // to exist.
  return [=](const std::filesystem::path&) -> kr::core::Result<std::unique_ptr<ImageDecoder>> {
    return std::make_unique<StandInDecoder>(picture, scale_error);
  };
}

ImagePlacementInput on_monitor(std::uint32_t w, std::uint32_t h, FitMode fit) {
  // The positional order is the size of the whole span, the monitor's position in it, then the
  // monitor's own size. In clone mode the monitor is the whole area, hence w and h twice and a
  // position of 0, 0.
  return {w, h, 0, 0, w, h, fit, LayoutMode::clone};
}

// Takes the canvas size from the monitor's own size in the input, not from the span. A failed
// decode is reported with EXPECT, because ASSERT cannot be used in a function that returns a
// value; the empty image returned then gives an empty sketch instead of a crash.
BgraImage canvas_of(const BgraImage& picture, const ImagePlacementInput& in, const WallpaperAdjustments& adj = {}) {
  auto canvas = decode_image_canvas("pic.png", in.width, in.height, in, adj, opener_of(picture));
  EXPECT_TRUE(canvas) << canvas.error().message;
  return canvas ? std::move(*canvas) : BgraImage{};
}

// The canvas as one letter per pixel (R, G, B, W, K for black, ? otherwise), rows split by '|'.
std::string sketch(const BgraImage& img) {
  std::string s;
  for (std::uint32_t y = 0; y < img.height; ++y) {
    if (y > 0) s += '|';
    for (std::uint32_t x = 0; x < img.width; ++x) {
      const Bgra p = pixel(img, x, y);
      // Letters stand for exact matches with alpha 255. A black pixel that is transparent shows as
      // '?', so an expected K also proves that the bar is opaque.
      s += p == kRed ? 'R' : p == kGreen ? 'G' : p == kBlue ? 'B' : p == kWhite ? 'W' : p == kBlack ? 'K' : '?';
    }
  }
  return s;
}

TEST(ImageCanvas, PlacesThePictureByFitAndSpan) {
  // Cases with odd gaps pin the rounding: a 1x1 picture centred on 4x3 has 1.5 columns to its left
  // and lands in column 1. In the first span case the 8x4 picture fills an 8x4 span, and the
  // monitor at x = 4 sees columns 4 to 7, green over white. In the second, an 8x2 picture
  // contained in a 4x8 span shrinks to 4x1 around the middle, well above the monitor that starts
  // at y = 6.
  const struct {
    const char* label;
    BgraImage picture;
    ImagePlacementInput in;
    const char* expected;
  } cases[] = {
      {"1x1 cover fills", filled(1, 1, kRed), on_monitor(4, 3, FitMode::cover), "RRRR|RRRR|RRRR"},
      {"1x1 stretch fills", filled(1, 1, kGreen), on_monitor(4, 3, FitMode::stretch), "GGGG|GGGG|GGGG"},
      {"1x1 center is one pixel", filled(1, 1, kWhite), on_monitor(4, 3, FitMode::center), "KKKK|KWKK|KKKK"},
      {"contain of a wide picture gives bars", quadrants(4, 2), on_monitor(4, 4, FitMode::contain),
       "KKKK|RRGG|BBWW|KKKK"},
      {"contain of a tall picture gives bars", quadrants(2, 4), on_monitor(4, 4, FitMode::contain),
       "KRGK|KRGK|KBWK|KBWK"},
      {"center of a smaller picture", quadrants(2, 2), on_monitor(4, 4, FitMode::center), "KKKK|KRGK|KBWK|KKKK"},
      {"center of a larger picture shows its middle", quadrants(8, 8), on_monitor(2, 2, FitMode::center), "RG|BW"},
      {"cover crops the longer side", quadrants(8, 4), on_monitor(2, 2, FitMode::cover), "RG|BW"},
      {"span: the right monitor gets the right half",
       quadrants(8, 4),
       {8, 4, 4, 0, 4, 4, FitMode::stretch, LayoutMode::span},
       "GGGG|GGGG|WWWW|WWWW"},
      {"span: a monitor the picture misses stays black",
       quadrants(8, 2),
       {4, 8, 0, 6, 4, 2, FitMode::contain, LayoutMode::span},
       "KKKK|KKKK"},
      {"1-pixel canvas", quadrants(4, 4), on_monitor(1, 1, FitMode::cover), "W"},
  };
  for (const auto& c : cases) EXPECT_EQ(sketch(canvas_of(c.picture, c.in)), c.expected) << c.label;
}

TEST(ImageCanvas, CropsOnlyWhenTheSourceIsNotTheWholePicture) {
  const auto crop = [](float l, float t, float r, float b, PixelSize size = {100, 50}) {
    // The first four values are the source edges as fractions of the picture and the last four the
    // destination, which is held fixed because only the source decides the crop.
    return image_crop_rect(Placement{l, t, r, b, 0, 0, 1, 1}, size);
  };
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  // Edges off by 0.0001 or less still count as the whole picture, which gives no crop at all
  // instead of a full-size rectangle. The table's 0.0002 row lies just past that tolerance.
  EXPECT_EQ(crop(0.00005f, 0, 0.99995f, 1), std::nullopt);
  EXPECT_EQ(crop(0, 0.0001f, 1, 0.9999f), std::nullopt);
  // Fractions are multiplied by the 100x50 size: 0.25 to 0.75 across starts at pixel 25 and is 50
  // wide. The result must stay inside the picture and hold at least one pixel whatever the input,
  // since the scaler is handed this rectangle.
  const struct {
    float l, t, r, b;
    PixelRect expected;
  } cases[] = {
      {0.25f, 0, 0.75f, 1, {25, 0, 50, 50}},
      {0.0002f, 0, 1, 1, {0, 0, 100, 50}},     // rounds to no crop, but is asked for
      {0.999f, 0.999f, 1, 1, {99, 49, 1, 1}},  // at least one pixel, inside the picture
      {0.5f, 0, 1e30f, 1, {50, 0, 50, 50}},    // huge width: the rest of the picture
      {-1e30f, 0, 0.5f, 1, {0, 0, 100, 50}},   // huge negative start: from the edge, all of it
      {0.5f, nan, 0.9f, nan, {50, 0, 40, 1}},  // NaN gives 0, then at least 1
  };
  for (const auto& c : cases) EXPECT_EQ(crop(c.l, c.t, c.r, c.b), c.expected) << c.l << " " << c.t;

  // The crop reaches the scaler: the cover of a wide picture keeps its middle.
  StandInDecoder::asked.clear();
  // A 400x100 picture covering a square keeps its full height, so 100 of its 400 columns are
  // visible. Centring leaves 300 / 2 = 150 columns on the left, which gives the crop at x = 150.
  canvas_of(quadrants(400, 100), on_monitor(10, 10, FitMode::cover));
  // ASSERT rather than EXPECT, because the next lines index the first entry.
  ASSERT_EQ(StandInDecoder::asked.size(), 1u);
  EXPECT_EQ(StandInDecoder::asked[0].first, (PixelRect{150, 0, 100, 100}));
  EXPECT_EQ(StandInDecoder::asked[0].second, (PixelSize{10, 10}));
}

// Converting a float outside the integer's range, or NaN, is undefined in plain C++, so the
// function has to settle these cases itself: NaN becomes 0 and values beyond the range stick at
// its ends. Inside the range the fraction is dropped toward zero, so -1.9 gives -1 and not -2.
TEST(ImageCanvas, SaturatingCasts) {
  const struct {
    float in;
    std::int32_t out;
  } cases[] = {
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {3e9f, std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {-3e9f, std::numeric_limits<std::int32_t>::min()},
      {1.9f, 1},
      {-1.9f, -1},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_i32(c.in), c.out) << c.in;
}

TEST(ImageCanvas, RowsOutsideTheCanvasAreLeftOut) {
  // x and y say where the picture's top left corner lands and may be negative. At (3, -1) the
  // first row is above the canvas and the second column is beyond its right edge, so blue alone
  // remains, in the top right corner. Positions that merely touch an edge, such as x = 4 or y = 3,
  // copy nothing.
  const struct {
    std::int32_t x, y;
    const char* expected;
  } cases[] = {
      {1, 1, "KKKK|KRGK|KBWK"},  {-1, 0, "GKKK|WKKK|KKKK"},  // the hidden column is skipped, not shifted in
      {3, -1, "KKKB|KKKK|KKKK"}, {4, 0, "KKKK|KKKK|KKKK"},  {0, 3, "KKKK|KKKK|KKKK"}, {-2, 0, "KKKK|KKKK|KKKK"},
  };
  for (const auto& c : cases) {
    // A new black canvas for each case, or pixels of the case before would remain.
    BgraImage canvas = filled(4, 3, kBlack);
    copy_into_canvas(canvas, quadrants(2, 2), c.x, c.y);
    EXPECT_EQ(sketch(canvas), c.expected) << c.x << "," << c.y;
  }
  BgraImage one = filled(1, 1, kBlack);
  // Clipping on both axes at once: the only pixel left on the canvas is the picture's lower right
  // one.
  copy_into_canvas(one, quadrants(2, 2), -1, -1);
  EXPECT_EQ(sketch(one), "W");
}

TEST(ImageTransform, RunsFromItsThresholds) {
  const auto with = [](auto change) {
    WallpaperAdjustments a;
    change(a);
    return image_transform_needed(a);
  };
  EXPECT_FALSE(with([](auto&) {}));
  // Each threshold is tested from both sides, and the value itself already counts. Offsets are
  // compared by size without their sign, as -0.002 shows.
  EXPECT_FALSE(with([](auto& a) { a.zoom = 1.004f; }));
  EXPECT_TRUE(with([](auto& a) { a.zoom = 1.005f; }));
  EXPECT_FALSE(with([](auto& a) { a.offset_x = 0.0019f; }));
  EXPECT_TRUE(with([](auto& a) { a.offset_y = -0.002f; }));
  EXPECT_TRUE(with([](auto& a) { a.flip_h = true; }));
  EXPECT_TRUE(with([](auto& a) { a.flip_v = true; }));

  // Zoom 1.004 leaves a transparent picture's alpha alone (no pass ran);
  // 1.005 runs the pass, which makes every alpha 255.
  const Bgra clear{10, 20, 30, 40};
  // The second member of each pair is the alpha expected at that zoom, which makes alpha the
  // visible sign of whether the pass ran through the full canvas path.
  for (const auto& [zoom, alpha] : {std::pair{1.004f, 40}, std::pair{1.005f, 255}}) {
    WallpaperAdjustments a;
    a.zoom = zoom;
    const auto canvas = canvas_of(filled(4, 4, clear), on_monitor(4, 4, FitMode::stretch), a);
    EXPECT_EQ(pixel(canvas, 0, 0).a, alpha) << zoom;
    // Zooming a picture of one colour cannot alter that colour, so blue must still be 10: alpha is
    // replaced without rescaling the colour bytes.
    EXPECT_EQ(pixel(canvas, 3, 3).b, 10) << zoom;
  }
}

TEST(ImageTransform, ZoomsOffsetsAndFlips) {
  const auto run = [](const BgraImage& in, auto change) {
    WallpaperAdjustments a;
    change(a);
    // The copy supplies the width and height that sketch needs; the pass returns just a new pixel
    // buffer of the same size.
    BgraImage out = in;
    out.pixels = transform_image_pixels(in.pixels, in.width, in.height, a);
    return sketch(out);
  };
  const auto q = quadrants(4, 4);
  EXPECT_EQ(run(q, [](auto& a) { a.flip_h = true; }), "GGRR|GGRR|WWBB|WWBB");
  EXPECT_EQ(run(q, [](auto& a) { a.flip_v = true; }), "BBWW|BBWW|RRGG|RRGG");
  // Both flips together amount to a half turn.
  EXPECT_EQ(run(q, [](auto& a) { a.flip_h = a.flip_v = true; }), "WWBB|WWBB|GGRR|GGRR");
  // Zoom below 1 counts as 1: the picture stays.
  EXPECT_EQ(run(q,
                [](auto& a) {
                  // The flip makes sure that the pass runs, so the result must equal the plain
                  // flip above. If 0.5 were used as it is, the picture would shrink.
                  a.zoom = 0.5f;
                  a.flip_h = true;
                }),
            "GGRR|GGRR|WWBB|WWBB");
  // Zoom 2 on a 5 × 1 ramp samples the middle half bilinearly.
  const auto ramp = picture_of(5, 1, [](std::uint32_t x, std::uint32_t) {
    // Steps of 60 give 0, 60, 120, 180, 240, far enough apart for a wrong sampling position to
    // show in the value. Alpha starts at 0 to prove that the pass sets it.
    const auto v = static_cast<std::uint8_t>(x * 60);
    return Bgra{v, v, v, 0};
  });
  WallpaperAdjustments zoom;
  zoom.zoom = 2.0f;
  const auto out = transform_image_pixels(ramp.pixels, 5, 1, zoom);
  // Positions run from 0 to 1 over width - 1. Zoom 2 narrows that to 0.25 to 0.75, so the five
  // outputs read at 1, 1.5, 2, 2.5 and 3. At 1.5 the value is halfway between 60 and 120, hence
  // 90.
  const std::uint8_t expected[] = {60, 90, 120, 150, 180};
  for (int x = 0; x < 5; ++x) {
    EXPECT_EQ(out[x * 4], expected[x]) << x;
    EXPECT_EQ(out[x * 4 + 3], 255) << x;
  }
  // An offset of a quarter moves a 5-pixel row one pixel right; the edge repeats.
  WallpaperAdjustments offset;
  // The offset is a fraction of width - 1: 0.25 * 4 = 1 pixel. Output 0 would read position -1 and
  // is held at 0, which is why the first two values are equal.
  offset.offset_x = 0.25f;
  const auto moved = transform_image_pixels(ramp.pixels, 5, 1, offset);
  const std::uint8_t shifted[] = {0, 0, 60, 120, 180};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(moved[x * 4], shifted[x]) << x;
  // Canvases of one pixel and one row divide by 1, not 0.
  const auto one = filled(1, 1, Bgra{7, 8, 9, 0});
  EXPECT_EQ(transform_image_pixels(one.pixels, 1, 1, zoom), (std::vector<std::uint8_t>{7, 8, 9, 255}));
}

TEST(ImageGrade, ColourStepsAndTheirThresholds) {
  const auto graded = [](Bgra in, auto change, std::uint32_t w = 1, std::uint32_t h = 1, std::uint32_t x = 0,
                         std::uint32_t y = 0) {
    WallpaperAdjustments a;
    change(a);
    auto img = filled(w, h, in);
    // Grades the buffer in place. The default 1x1 size suits the colour steps, which treat a pixel
    // by itself; the vignette depends on position and passes a larger size and a point.
    grade_image_pixels(img.pixels, w, h, a);
    return pixel(img, x, y);
  };
  // The odd alpha of 77 would show up any step that touches alpha.
  const Bgra grey{100, 100, 100, 77};
  const Bgra orange{0, 128, 255, 255};
  EXPECT_EQ(graded(grey, [](auto& a) { a.brightness = 1.5f; }), (Bgra{150, 150, 150, 77}));  // alpha kept
  // Contrast stretches the distance from mid-grey: 100 is about 28 below it, 1.5 times that is 42,
  // and 128 - 42 = 86.
  EXPECT_EQ(graded(grey, [](auto& a) { a.contrast = 1.5f; }), (Bgra{86, 86, 86, 77}));
  // Without saturation the channels share the luminance. Pure red contributes about 0.21 of it,
  // and 0.21 * 255 is about 54.
  EXPECT_EQ(graded(Bgra{0, 0, 255, 255}, [](auto& a) { a.saturation = 0.0f; }), (Bgra{54, 54, 54, 255}));
  // The shift is in degrees and is skipped below 0.5. Orange is used because a hue shift has no
  // effect on a grey.
  EXPECT_EQ(graded(orange, [](auto& a) { a.hue_shift = 0.4f; }), orange);
  EXPECT_NE(graded(orange, [](auto& a) { a.hue_shift = 0.5f; }), orange);
  EXPECT_EQ(graded(orange, [](auto& a) { a.hue_shift = 120.0f; }),
            (Bgra{128, 255, 0, 255}));  // red to green, green to blue
  // Vignette darkens the corners only, and only from 0.005.
  const auto vignette = [&](float v, std::uint32_t x, std::uint32_t y) {
    return graded(
        kWhite, [v](auto& a) { a.vignette = v; }, 16, 16, x, y);
  };
  // At 0.004 the corner must be exactly white; at 0.005 it is enough that it gets darker. The
  // pixel near the middle stays white even at 0.8.
  EXPECT_EQ(vignette(0.004f, 0, 0), kWhite);
  EXPECT_LT(vignette(0.005f, 0, 0).r, 255);
  EXPECT_EQ(vignette(0.8f, 8, 8), kWhite);
  EXPECT_EQ(vignette(0.8f, 0, 0), (Bgra{85, 85, 85, 255}));
  // Out-of-range results are clamped, not wrapped.
  EXPECT_EQ(graded(kWhite,
                   [](auto& a) {
                     // Brightness alone takes 255 to 408, and contrast pushes it further from the
                     // middle. Keeping just the low byte of 408 would give 152, a visibly darker
                     // pixel.
                     a.brightness = 1.6f;
                     a.contrast = 1.6f;
                   }),
            kWhite);
}

TEST(ImageCanvas, TransparentPictureKeepsItsPremultipliedColourOverBlack) {
  const Bgra half{25, 50, 100, 128};  // premultiplied
  // The 2x2 picture fits unscaled into columns 1 and 2, with a one-pixel bar on each side. No
  // adjustment is set, so its alpha of 128 reaches the canvas.
  const auto plain = canvas_of(filled(2, 2, half), on_monitor(4, 2, FitMode::contain));
  EXPECT_EQ(pixel(plain, 1, 0), half);
  EXPECT_EQ(pixel(plain, 0, 0), kBlack);  // the bar
  WallpaperAdjustments flip;
  flip.flip_h = true;
  const auto flipped = canvas_of(filled(2, 2, half), on_monitor(4, 2, FitMode::contain), flip);
  // The flip runs the pass that makes the canvas opaque. The colour stays as it was because
  // premultiplied colour is already its result over black.
  EXPECT_EQ(pixel(flipped, 2, 1), (Bgra{25, 50, 100, 255}));
  // Starts at byte 3 and steps by 4 to visit the alpha bytes, bars included.
  for (std::size_t i = 3; i < flipped.pixels.size(); i += 4) EXPECT_EQ(flipped.pixels[i], 255);
}

TEST(ImageCanvas, AdjustmentsAreClampedBeforeUse) {
  WallpaperAdjustments a;
  a.brightness = 100.0f;  // clamped to 1.6
  // 100 * 1.6 = 160. With the raw factor of 100 the result would end at 255, so the value shows
  // that the limit was applied to the factor and not just to the pixel.
  const auto canvas = canvas_of(filled(1, 1, Bgra{100, 100, 100, 255}), on_monitor(1, 1, FitMode::cover), a);
  EXPECT_EQ(pixel(canvas, 0, 0), (Bgra{160, 160, 160, 255}));
}

TEST(ImageCanvas, Errors) {
  const ImageOpener unreadable = [](const std::filesystem::path&) -> kr::core::Result<std::unique_ptr<ImageDecoder>> {
    return kr::core::fail("not a known file format");
  };
  const auto in = on_monitor(4, 4, FitMode::cover);
  // A failed opening is wrapped with the path, while the decoder's scaling error below is passed
  // on word for word.
  auto r = decode_image_canvas("/pics/a.png", 4, 4, in, {}, unreadable);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "无法解码图片 (/pics/a.png): not a known file format");
  // This picture opens without error but has no width. It must be turned down before any scaling,
  // since the decoder here would then index an empty buffer.
  r = decode_image_canvas("a.png", 4, 4, in, {}, opener_of(BgraImage{0, 3, {}}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "图片尺寸无效");
  r = decode_image_canvas("a.png", 4, 4, in, {}, opener_of(quadrants(2, 2), "CopyPixels 失败: truncated"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "CopyPixels 失败: truncated");
}

TEST(ImageTexture, UploadsTheCanvasAndLogsTheSizes) {
  test::TestDeviceControl gpu;
  auto device = test::create_test_device(gpu);
  ASSERT_TRUE(device) << device.error().message;
  // The capture is one shared instance, so lines from earlier tests could otherwise satisfy the
  // search below.
  test::LogCapture::instance().clear();
  auto texture = load_image_texture(**device, "/pics/q.png", 4, 2, on_monitor(4, 2, FitMode::stretch), {},
                                    opener_of(quadrants(2, 2)));
  ASSERT_TRUE(texture) << texture.error().message;
  EXPECT_EQ((*texture)->width(), 4u);
  EXPECT_EQ((*texture)->height(), 2u);
  // Reads the texture back to check the uploaded bytes themselves: stretching 2x2 to 4x2 doubles
  // each column and leaves the rows.
  BgraImage back{4, 2, (*device)->read_bgra(**texture)};
  EXPECT_EQ(sketch(back), "RRGG|BBWW");
  bool logged = false;
  for (const auto& l : test::LogCapture::instance().lines()) {
    // Searches within each line, so whatever surrounds the message does not matter. The sizes are
    // those of the picture, then the canvas.
    logged |= l.find("已加载图片壁纸 /pics/q.png (2x2 -> 4x2)") != std::string::npos;
  }
  EXPECT_TRUE(logged);

  // Repeats the load on the same device, so the control switches set below are the only thing that
  // differs between the attempts.
  const auto load = [&] {
    return load_image_texture(**device, "q.png", 4, 2, on_monitor(4, 2, FitMode::stretch), {},
                              opener_of(quadrants(2, 2)));
  };
  gpu.texture_error = "E_OUTOFMEMORY";
  auto failed = load();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "创建图片 D3D11 纹理失败: E_OUTOFMEMORY");
  // Cleared first so that the next failure comes from the null texture alone, which has a message
  // of its own.
  gpu.texture_error.reset();
  gpu.null_textures = true;
  failed = load();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "CreateTexture2D 返回空");
}

}  // namespace
}  // namespace kr::engine
