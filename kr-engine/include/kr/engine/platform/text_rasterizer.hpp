#pragma once
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

// Text for the scene widgets: one line at a time, drawn white over a
// transparent layer, as the coverage of each pixel.
namespace kr::engine::platform {

// Left, top, right, bottom in layer pixels (right and bottom exclusive).
struct TextRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// One byte of coverage per pixel (0 none, 255 full), rows top to bottom.
struct Coverage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> values;
};

class TextRasterizer {
 public:
  virtual ~TextRasterizer() = default;
  // Draws `line` (UTF-8) in `face` at a character height of `px` pixels and
  // the weight (100..900) centred in `rect` on one line, clipped to it, over
  // what `layer` holds (coverage c over d gives c + d × (255 − c) / 255).
  // False when the text could not be drawn; `layer` then keeps what it held.
  virtual bool rasterize(std::string_view line, std::string_view face, int px, int weight, const TextRect& rect,
                         Coverage& layer) = 0;
};

// The platform's text engine; its faces stand in for the widget faces
// ("Segoe UI Variable", "Microsoft YaHei UI") with installed ones.
std::unique_ptr<TextRasterizer> create_text_rasterizer();

}  // namespace kr::engine::platform
