// Pictures through libvips. Chosen over writing decoders and a resampler of
// our own, and over ImageMagick's library: it reads every format the library
// imports except JPEG XR (jpg, png, bmp through its ImageMagick loader,
// webp, and more), shrinks JPEG while decoding (DCT scaling), streams the
// picture through the crop and the scaler in tiles on several threads instead
// of holding the whole decoded file, and has a cubic kernel. The image
// benchmark measures it against ImageMagick's convert on the same files.
// The header gives the size without decoding; a thumbnail shrinks on load
// where the format allows (JPEG, WebP).
#include <vips/vips.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>

#include "kr/engine/image/image_decoder.hpp"

namespace kr::engine {

namespace fs = std::filesystem;
using kr::core::fail;
using kr::core::Result;

namespace {

struct Unref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using ImagePtr = std::unique_ptr<VipsImage, Unref>;

// The library's message for the failed call, and its buffer cleared.
std::string vips_text() {
  std::string text = vips_error_buffer();
  vips_error_clear();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text.empty() ? std::string("unknown error") : text;
}

// vips keeps its error text per process; one decode at a time keeps each
// call's text its own.
std::mutex& vips_mutex() {
  static std::mutex m;
  return m;
}

// Replaces `image` by the result of one operation; false (with the
// library's text waiting) when it failed.
template <class Op>
bool apply(ImagePtr& image, Op op) {
  VipsImage* raw = nullptr;
  if (op(image.get(), &raw) != 0) return false;
  image.reset(raw);
  return true;
}

bool is_jpeg(const fs::path& path) {
  const char* loader = vips_foreign_find_load(path.c_str());
  vips_error_clear();
  return loader != nullptr && std::strstr(loader, "Jpeg") != nullptr;
}

// Opens the file for one streaming read. A truncated or damaged file fails
// the read instead of showing grey where its data ends.
ImagePtr open_for_read(const fs::path& path, int jpeg_shrink) {
  if (jpeg_shrink > 1) {
    return ImagePtr(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                             VIPS_FAIL_ON_ERROR, "shrink", jpeg_shrink, nullptr));
  }
  return ImagePtr(
      vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr));
}

// sRGB with 8 bits per band, 3 bands or 4 with alpha.
bool to_srgb8(ImagePtr& image) {
  if (!apply(image, [](VipsImage* in, VipsImage** out) {
        return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr);
      })) {
    return false;
  }
  if (image->BandFmt != VIPS_FORMAT_UCHAR &&
      !apply(image, [](VipsImage* in, VipsImage** out) { return vips_cast_uchar(in, out, nullptr); })) {
    return false;
  }
  if (image->Bands < 3) {
    // Grey that the conversion left as it was: its first band three times.
    const bool alpha = image->Bands == 2;
    if (!apply(image, [alpha](VipsImage* in, VipsImage** out) {
          VipsImage* grey = nullptr;
          if (vips_extract_band(in, &grey, 0, nullptr) != 0) return -1;
          ImagePtr g(grey);
          VipsImage* a = nullptr;
          if (alpha && vips_extract_band(in, &a, 1, nullptr) != 0) return -1;
          ImagePtr owned_alpha(a);
          VipsImage* bands[4] = {grey, grey, grey, a};
          return vips_bandjoin(bands, out, alpha ? 4 : 3, nullptr);
        })) {
      return false;
    }
  }
  if (image->Bands > 4) {
    return apply(image, [](VipsImage* in, VipsImage** out) { return vips_extract_band(in, out, 0, "n", 4, nullptr); });
  }
  return true;
}

// Rows of an 8-bit RGBA image written into a BGRA buffer as the tiles are
// computed (no second copy of the picture).
struct SinkTarget {
  BgraImage* out;
};

int write_bgra_rows(VipsRegion* region, VipsRect* area, void* user) {
  auto& out = *static_cast<SinkTarget*>(user)->out;
  for (int y = area->top; y < area->top + area->height; ++y) {
    const auto* src = reinterpret_cast<const std::uint8_t*>(VIPS_REGION_ADDR(region, area->left, y));
    std::uint8_t* dst = out.pixels.data() + (static_cast<std::size_t>(y) * out.width + area->left) * 4;
    for (int x = 0; x < area->width; ++x, src += 4, dst += 4) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
      dst[3] = src[3];
    }
  }
  return 0;
}

class VipsDecoder final : public ImageDecoder {
 public:
  VipsDecoder(fs::path path, PixelSize size) : path_(std::move(path)), size_(size) {}
  PixelSize size() const override { return size_; }

  Result<RgbaImage> fit(PixelSize box) override {
    const PixelSize out = fit_within(size_, box);
    if (out.width == 0) return fail("图片尺寸无效");
    std::lock_guard lock(vips_mutex());
    VipsImage* raw = nullptr;
    if (vips_thumbnail(path_.c_str(), &raw, static_cast<int>(out.width), "height", static_cast<int>(out.height), "size",
                       VIPS_SIZE_FORCE, nullptr) != 0) {
      return fail(vips_text());
    }
    ImagePtr image(raw);
    // sRGB, 8 bits, alpha flattened onto black, then an opaque alpha band.
    if (vips_colourspace(image.get(), &raw, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return fail(vips_text());
    image.reset(raw);
    if (vips_image_hasalpha(image.get())) {
      if (vips_flatten(image.get(), &raw, nullptr) != 0) return fail(vips_text());
      image.reset(raw);
    }
    if (vips_cast_uchar(image.get(), &raw, nullptr) != 0) return fail(vips_text());
    image.reset(raw);
    if (image->Bands == 1) {
      VipsImage* bands[3] = {image.get(), image.get(), image.get()};
      if (vips_bandjoin(bands, &raw, 3, nullptr) != 0) return fail(vips_text());
      image.reset(raw);
    }
    if (vips_bandjoin_const1(image.get(), &raw, 255.0, nullptr) != 0) return fail(vips_text());
    image.reset(raw);
    if (image->Bands != 4) return fail(fmt::format("unexpected band count {}", image->Bands));
    std::size_t bytes = 0;
    void* memory = vips_image_write_to_memory(image.get(), &bytes);
    if (memory == nullptr) return fail(vips_text());
    RgbaImage rgba;
    rgba.width = static_cast<std::uint32_t>(image->Xsize);
    rgba.height = static_cast<std::uint32_t>(image->Ysize);
    const auto* begin = static_cast<const std::uint8_t*>(memory);
    rgba.pixels.assign(begin, begin + bytes);
    g_free(memory);
    return rgba;
  }

  Result<BgraImage> scale_region(PixelRect crop, PixelSize out) override {
    if (crop.width == 0 || crop.height == 0 || out.width == 0 || out.height == 0 || crop.x >= size_.width ||
        crop.y >= size_.height || crop.width > size_.width - crop.x || crop.height > size_.height - crop.y) {
      return fail("Clipper Initialize 失败: 裁剪区域超出图片范围");
    }
    std::lock_guard lock(vips_mutex());
    // JPEG decodes at 1/2, 1/4 or 1/8 of its size when the scaler would
    // shrink at least that much anyway.
    const double factor =
        std::min(static_cast<double>(crop.width) / out.width, static_cast<double>(crop.height) / out.height);
    int shrink = 1;
    if (is_jpeg(path_)) {
      while (shrink < 8 && factor >= shrink * 2) shrink *= 2;
    }
    ImagePtr image = open_for_read(path_, shrink);
    if (!image) return fail("CopyPixels 失败: " + vips_text());

    // The crop in the pixels of the (maybe shrunk) decoded picture.
    const double sx = static_cast<double>(image->Xsize) / size_.width;
    const double sy = static_cast<double>(image->Ysize) / size_.height;
    const auto scaled = [](std::uint32_t start, std::uint32_t length, double s, int limit) {
      const int a = std::clamp(static_cast<int>(std::floor(start * s)), 0, limit - 1);
      const int n = std::clamp(static_cast<int>(std::lround(length * s)), 1, limit - a);
      return std::pair{a, n};
    };
    const auto [left, width] = scaled(crop.x, crop.width, sx, image->Xsize);
    const auto [top, height] = scaled(crop.y, crop.height, sy, image->Ysize);
    if ((width != image->Xsize || height != image->Ysize) &&
        !apply(image, [&, l = left, t = top, w = width, h = height](VipsImage* in, VipsImage** o) {
          return vips_extract_area(in, o, l, t, w, h, nullptr);
        })) {
      return fail("Clipper Initialize 失败: " + vips_text());
    }
    if (!to_srgb8(image)) return fail("WIC 像素格式转换失败: " + vips_text());
    // Transparent pictures are scaled premultiplied, so that colour hidden
    // under alpha 0 does not bleed into the visible edge.
    const bool alpha = image->Bands == 4;
    if (alpha && !apply(image, [](VipsImage* in, VipsImage** o) { return vips_premultiply(in, o, nullptr); })) {
      return fail("WIC 像素格式转换失败: " + vips_text());
    }
    const double hscale = static_cast<double>(out.width) / width;
    const double vscale = static_cast<double>(out.height) / height;
    if (!apply(image, [&](VipsImage* in, VipsImage** o) {
          return vips_resize(in, o, hscale, "vscale", vscale, "kernel", VIPS_KERNEL_CUBIC, nullptr);
        })) {
      return fail("Scaler Initialize 失败: " + vips_text());
    }
    // The scaler rounds its output size; the caller asked for exactly `out`.
    if ((image->Xsize != static_cast<int>(out.width) || image->Ysize != static_cast<int>(out.height)) &&
        !apply(image, [&](VipsImage* in, VipsImage** o) {
          return vips_embed(in, o, 0, 0, static_cast<int>(out.width), static_cast<int>(out.height), "extend",
                            VIPS_EXTEND_COPY, nullptr);
        })) {
      return fail("Scaler Initialize 失败: " + vips_text());
    }
    if (alpha) {
      if (!apply(image, [](VipsImage* in, VipsImage** o) { return vips_rint(in, o, nullptr); }) ||
          !apply(image, [](VipsImage* in, VipsImage** o) { return vips_cast_uchar(in, o, nullptr); })) {
        return fail("WIC 像素格式转换失败: " + vips_text());
      }
    } else if (!apply(image,
                      [](VipsImage* in, VipsImage** o) { return vips_bandjoin_const1(in, o, 255.0, nullptr); })) {
      return fail("WIC 像素格式转换失败: " + vips_text());
    }

    BgraImage result;
    result.width = out.width;
    result.height = out.height;
    result.pixels.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    SinkTarget target{&result};
    vips_error_clear();
    const int sunk = vips_sink_disc(image.get(), write_bgra_rows, &target);
    // A tile that failed on a worker thread does not always fail the sink;
    // its text in the error buffer does tell.
    if (sunk != 0 || vips_error_buffer()[0] != '\0') return fail("CopyPixels 失败: " + vips_text());
    return result;
  }

 private:
  fs::path path_;
  PixelSize size_;
};

}  // namespace

Result<void> start_image_library() {
  static const std::optional<std::string> failure = []() -> std::optional<std::string> {
    if (VIPS_INIT("korvendal") != 0) return vips_text();
    // No operation cache: every call reads the file as it is now, and no
    // file stays open between calls.
    vips_cache_set_max(0);
    // Each worker holds its own window of decoded rows: four keep a 4K
    // canvas within two canvases and its scaled buffer, at most a few tens
    // of milliseconds slower than one per core (see the image benchmark).
    if (std::getenv("VIPS_CONCURRENCY") == nullptr) vips_concurrency_set(4);
    return std::nullopt;
  }();
  if (failure) return fail("创建 WIC 工厂失败: " + *failure);
  return {};
}

Result<std::unique_ptr<ImageDecoder>> create_wic_decoder(const fs::path& path) {
  if (auto started = start_image_library(); !started) return std::unexpected(started.error());
  std::lock_guard lock(vips_mutex());
  ImagePtr header(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return fail(vips_text());
  const PixelSize size{static_cast<std::uint32_t>(vips_image_get_width(header.get())),
                       static_cast<std::uint32_t>(vips_image_get_height(header.get()))};
  return std::make_unique<VipsDecoder>(path, size);
}

}  // namespace kr::engine
