#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace kr::engine::test {

// A part of the screen: its pixels (0xRRGGBB) row by row and the mean and
// variance of their luminance.
struct Screenshot {
  std::vector<std::uint32_t> pixels;
  double mean = 0;
  double variance = 0;
};

// What the root window of X display `display` shows in that rectangle;
// empty when unreadable.
Screenshot screenshot(const std::string& display, int x, int y, int width, int height);

// The share of pixels (0..1) that differ between two shots of one size.
double changed_share(const Screenshot& a, const Screenshot& b);

}  // namespace kr::engine::test
