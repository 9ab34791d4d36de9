/*
 * Tests the two directions of colour handling: parsing a hex string into an Rgb, and reducing a
 * block of pixels to one hex string. The pixel tests build their input with flat() and join
 * several blocks to set one colour against another. The last test feeds the reducer's output back
 * to the parser, so the two must agree on the format.
 */
#include "kr/core/model/color.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kr::core {
namespace {

TEST(ParseHexColor, Accepted) {
  const Rgb want{56, 189, 248};
  // Surrounding white space is trimmed, including the non-ASCII ideographic space U+3000, and any
  // run of leading # signs is dropped.
  for (const char* s : {"#38BDF8", "38bdf8", "  ##38bdf8\t", "\u3000#38bDf8\n"})
    EXPECT_EQ(parse_hex_color(s), want) << s;
  EXPECT_EQ(parse_hex_color("#000000"), (Rgb{0, 0, 0}));
  EXPECT_EQ(parse_hex_color("#ffffff"), (Rgb{255, 255, 255}));
}

TEST(ParseHexColor, Refused) {
  // The accented strings hold six bytes after the #, since é takes two in UTF-8, so a byte count
  // alone would let them through. The signed ones have six characters too and would pass a number
  // parser that takes a sign per pair.
  for (const char* s : {"#38bdf", "#38bdf80", "#38bdfg", "#38bdf8ff", "", "#", "######", "#ébdf8", "#38bdé", "#+f+f+f",
                        "#38 bdf8", "-1-1-1"})
    EXPECT_FALSE(parse_hex_color(s).has_value()) << s;
}

std::vector<std::uint8_t> flat(std::size_t pixels, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                               std::uint8_t a = 255) {
  std::vector<std::uint8_t> px;
  // Pixels are stored blue first (BGRA), while the arguments come in RGB order.
  for (std::size_t i = 0; i < pixels; ++i) px.insert(px.end(), {b, g, r, a});
  return px;
}

TEST(DominantColor, NoneCases) {
  const std::uint8_t three[] = {1, 2, 3};
  EXPECT_FALSE(dominant_color(three).has_value());
  EXPECT_FALSE(dominant_color({}).has_value());
  // Alpha 15 is too transparent to count; alpha 16, used further down, is enough.
  EXPECT_FALSE(dominant_color(flat(10, 200, 10, 10, 15)).has_value());
}

TEST(DominantColor, FlatAndBlack) {
  EXPECT_EQ(dominant_color(flat(576, 56, 189, 248)), "#38bdf8");
  EXPECT_EQ(dominant_color(flat(1, 0, 0, 0)), "#000000");    // plain-mean fallback
  EXPECT_EQ(dominant_color(flat(576, 0, 0, 0)), "#000000");  // weighted, sum 2.304
  EXPECT_EQ(dominant_color(flat(576, 255, 255, 255)), "#ffffff");
  // A trailing partial pixel is ignored.
  auto px = flat(2, 10, 20, 30);
  px.push_back(0xff);
  EXPECT_EQ(dominant_color(px), "#0a141e");
}

TEST(DominantColor, LeansToSaturatedMidLuma) {
  auto px = flat(100, 230, 230, 230);    // near-white
  auto sat = flat(20, 220, 40, 60);      // saturated red
  auto grey = flat(100, 128, 128, 128);  // grey
  px.insert(px.end(), sat.begin(), sat.end());
  px.insert(px.end(), grey.begin(), grey.end());
  const auto c = dominant_color(px);
  ASSERT_TRUE(c.has_value());
  const auto rgb = parse_hex_color(*c);
  ASSERT_TRUE(rgb.has_value());
  // A plain mean of the 220 pixels has red near 183 and green near 166. Red would therefore pass
  // unweighted, and it is the limit on green that proves the saturated pixels weigh more.
  EXPECT_GT(rgb->r, 180);
  EXPECT_LT(rgb->g, 110);
}

TEST(DominantColor, TransparentPixelsSkippedAndRoundTrips) {
  auto px = flat(50, 255, 0, 0, 0);
  // Three faint pixels must decide the colour against fifty fully transparent red ones.
  auto blue = flat(3, 12, 34, 200, 16);
  px.insert(px.end(), blue.begin(), blue.end());
  const auto c = dominant_color(px);
  EXPECT_EQ(c, "#0c22c8");
  // Every result parses back to the same bytes.
  for (int v = 0; v < 256; v += 17) {
    const auto s = dominant_color(flat(4, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), 77));
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(parse_hex_color(*s), (Rgb{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(255 - v), 77}));
  }
}

}  // namespace
}  // namespace kr::core
