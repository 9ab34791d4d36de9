/*
 * Draws text into a 760 by 300 coverage layer and judges it by the bounding box and number of
 * non-zero pixels, so no glyph shapes are compared. Each check gives the rasterizer a rectangle
 * inside the layer and then measures where the ink landed.
 */
#include "kr/engine/platform/text_rasterizer.hpp"

#include <gtest/gtest.h>

namespace kr::engine::platform {
namespace {

// Starts inverted, so the first lit pixel sets all four edges; with nothing lit, right and bottom
// stay -1.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  std::size_t lit = 0;
};

// The edges are inclusive pixel indices, and any non-zero coverage counts as lit.
Box lit_box(const Coverage& c) {
  Box b;
  for (std::uint32_t y = 0; y < c.height; ++y) {
    for (std::uint32_t x = 0; x < c.width; ++x) {
      if (c.values[y * c.width + x] == 0) continue;
      ++b.lit;
      b.left = std::min<int>(b.left, x), b.right = std::max<int>(b.right, x);
      b.top = std::min<int>(b.top, y), b.bottom = std::max<int>(b.bottom, y);
    }
  }
  return b;
}

TEST(TextRasterizer, ChineseLineIsCentredInItsRectangle) {
  auto text = create_text_rasterizer();
  Coverage layer{760, 300, std::vector<std::uint8_t>(760 * 300, 0)};
  const TextRect rect{0, 118, 760, 162};
  ASSERT_TRUE(text->rasterize("2025年3月3日 星期一  晚上好", "Microsoft YaHei UI", 24, 500, rect, layer));
  const Box b = lit_box(layer);
  ASSERT_GT(b.lit, 500u) << "the line drew hardly anything";
  EXPECT_GE(b.top, rect.top);
  EXPECT_LT(b.bottom, rect.bottom);
  EXPECT_GT(b.right - b.left, 200) << "a whole line of glyphs";
  // The rectangle's middle is 760 / 2 = 380 across and (118 + 162) / 2 = 140 down.
  EXPECT_NEAR((b.left + b.right) / 2.0, 380, 12) << "centred across";
  EXPECT_NEAR((b.top + b.bottom) / 2.0, 140, 8) << "centred down";
  bool full = false;
  for (auto v : layer.values) full = full || v == 255;
  EXPECT_TRUE(full) << "solid strokes reach full coverage";

  // The clock's large face, clipped to its own rectangle, over the first line.
  ASSERT_TRUE(text->rasterize("08:30", "Segoe UI Variable", 96, 300, {0, 10, 760, 118}, layer));
  // The layer still holds the first line, so this box and count cover both texts.
  const Box both = lit_box(layer);
  EXPECT_GE(both.top, 10);
  EXPECT_LT(both.top, 60);
  EXPECT_GT(both.lit, b.lit + 2000);
  // A line too long for the layer stays inside its rectangle.
  Coverage clip{760, 300, std::vector<std::uint8_t>(760 * 300, 0)};
  ASSERT_TRUE(text->rasterize(std::string(200, 'W'), "Microsoft YaHei UI", 21, 500, {0, 164, 760, 204}, clip));
  const Box c = lit_box(clip);
  EXPECT_GE(c.top, 164);
  EXPECT_LT(c.bottom, 204);
  EXPECT_EQ(c.left, 0);
  // The overlong line is cut at both sides: ink reaches column 0 and the last column, 759.
  EXPECT_EQ(c.right, 759);
}

}  // namespace
}  // namespace kr::engine::platform
