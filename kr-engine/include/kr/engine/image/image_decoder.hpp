#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "kr/core/model/error.hpp"

// Still pictures, decoded by the platform's image library. One seam serves
// every reader of pictures: image wallpapers, scene images, the accent
// colour and thumbnails.
namespace kr::engine {

// Rows top to bottom, pixels R, G, B, A, opaque.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Rows top to bottom, pixels B, G, R, A with premultiplied alpha; row pitch
// width × 4. The layout of an image wallpaper's canvas and of textures.
struct BgraImage {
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

// A rectangle of a picture in its own pixels.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// One opened picture file (its first frame). Opening reads the header only.
class ImageDecoder {
 public:
  virtual ~ImageDecoder() = default;
  virtual PixelSize size() const = 0;
  // The picture scaled to fit the box (transparency over black); the error
  // is the image library's text.
  virtual kr::core::Result<RgbaImage> fit(PixelSize box) = 0;
  // The `crop` part of the picture scaled to exactly `out` with a
  // high-quality cubic kernel, in sRGB with premultiplied alpha. `crop` lies
  // inside the picture and is not empty; `out` is not empty. Errors, each
  // with the image library's text: "WIC 像素格式转换失败: {}" (the colour
  // conversion), "Clipper Initialize 失败: {}" (the crop), "Scaler Initialize
  // 失败: {}" (the scaler), "CopyPixels 失败: {}" (reading the pixels, e.g. a
  // truncated file).
  virtual kr::core::Result<BgraImage> scale_region(PixelRect crop, PixelSize out) = 0;
};

// Starts the image library once per process. Error: "创建 WIC 工厂失败: {}".
kr::core::Result<void> start_image_library();

// Opens a picture (its header); the error is the image library's text.
kr::core::Result<std::unique_ptr<ImageDecoder>> create_wic_decoder(const std::filesystem::path& path);

}  // namespace kr::engine
