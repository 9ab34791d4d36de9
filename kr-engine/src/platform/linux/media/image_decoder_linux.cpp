// Pictures through libvips: the header gives the size without decoding; a
// thumbnail shrinks on load where the format allows (JPEG, WebP).
#include <vips/vips.h>

#include <fmt/format.h>

#include <mutex>

#include "kr/core/package/storage.hpp"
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

bool start_vips() {
  static bool started = [] {
    if (VIPS_INIT("korvendal") != 0) return false;
    // No operation cache: every call reads the file as it is now, and no
    // file stays open between calls.
    vips_cache_set_max(0);
    return true;
  }();
  return started;
}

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

 private:
  fs::path path_;
  PixelSize size_;
};

}  // namespace

Result<std::unique_ptr<ImageDecoder>> create_wic_decoder(const fs::path& path) {
  if (!start_vips()) return fail("无法打开图片文件 (" + kr::core::path_display_text(path) + "): " + vips_text());
  std::lock_guard lock(vips_mutex());
  ImagePtr header(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!header) return fail("无法打开图片文件 (" + kr::core::path_display_text(path) + "): " + vips_text());
  const PixelSize size{static_cast<std::uint32_t>(vips_image_get_width(header.get())),
                       static_cast<std::uint32_t>(vips_image_get_height(header.get()))};
  if (size.width == 0 || size.height == 0) return fail("获取图片尺寸失败: 图片尺寸无效");
  return std::make_unique<VipsDecoder>(path, size);
}

}  // namespace kr::engine
