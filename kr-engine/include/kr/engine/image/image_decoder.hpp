#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "kr/core/model/error.hpp"

// Still pictures, decoded by the platform's image library.
namespace kr::engine {

// Rows top to bottom, pixels R, G, B, A, opaque.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// The largest size with the same shape as width × height that fits the
// box (at least 1 × 1); 0 × 0 for an empty picture.
struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelSize&, const PixelSize&) = default;
};
PixelSize fit_within(PixelSize picture, PixelSize box);

// One opened picture file. Opening reads the header only.
class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  virtual PixelSize size() const = 0;
  // The picture scaled to fit the box (transparency over black).
  virtual kr::core::Result<RgbaImage> fit(PixelSize box) = 0;
};

// Opens a picture; the error is the image library's text.
kr::core::Result<std::unique_ptr<ImageDecoder>> create_wic_decoder(const std::filesystem::path& path);

}  // namespace kr::engine
