#pragma once
#include <cstdint>

namespace kr::engine {

// A point of the virtual screen, in pixels.
struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const ScreenPoint&) const = default;
};

// A box of the virtual screen: its top-left corner and its size in pixels.
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const ScreenRect&) const = default;
};

// A point as fractions of a box (0..1 each way, y downwards).
struct UnitPoint {
  float x = 0.5f;
  float y = 0.5f;
  bool operator==(const UnitPoint&) const = default;
};

// A box as fractions of a surface: left, top, width, height (y downwards).
struct UnitRect {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  bool operator==(const UnitRect&) const = default;
};

}  // namespace kr::engine
