#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kr/core/model/adjustments.hpp"
#include "kr/core/model/media.hpp"
#include "kr/core/model/monitor_layout.hpp"
#include "kr/engine/image/image_decoder.hpp"
#include "kr/engine/platform/render_device.hpp"

// Image wallpapers: a picture decoded once per surface build into a canvas
// exactly the monitor's size (placed, cropped and scaled, then framed and
// graded on the CPU), uploaded as one texture. Nothing of it is recomputed
// per frame.
namespace kr::engine {

// Where a monitor sits among all monitors and how its picture is fitted.
struct ImagePlacementInput {
  std::uint32_t box_width = 1;  // the bounding box of all monitors
  std::uint32_t box_height = 1;
  std::int32_t x = 0;  // the monitor inside that box
  std::int32_t y = 0;
  std::uint32_t width = 1;  // the monitor
  std::uint32_t height = 1;
  kr::core::FitMode fit = kr::core::FitMode::cover;
  kr::core::LayoutMode layout = kr::core::LayoutMode::clone;
};

// The span layout fits the picture to the box and keeps the monitor's part;
// the others fit it to the monitor. None: nothing of it falls on the monitor.
std::optional<kr::core::Placement> image_placement(const ImagePlacementInput& input, std::uint32_t image_width,
                                                   std::uint32_t image_height);

// A float to a 32-bit integer the saturating way: NaN gives 0, values beyond
// the range its nearest end.
std::int32_t saturating_i32(float value);

// The crop of the placement's source rectangle in the picture's pixels
// (rounded, kept inside the picture, at least 1 × 1); none when the source is
// the whole picture to within 0.0001.
std::optional<PixelRect> image_crop_rect(const kr::core::Placement& placement, PixelSize picture);

// Copies the scaled picture's rows into the canvas at (x, y); rows and
// columns outside the canvas are left out.
void copy_into_canvas(BgraImage& canvas, const BgraImage& scaled, std::int32_t x, std::int32_t y);

// True when zoom, offsets or flips change the framing enough to run the
// transform pass (|zoom − 1| ≥ 0.005, |offset| ≥ 0.002, a flip).
bool image_transform_needed(const kr::core::WallpaperAdjustments& adjustments);

// Zoom about the centre, offset and flips, sampled bilinearly; a new canvas
// of the same size, every alpha 255.
std::vector<std::uint8_t> transform_image_pixels(std::span<const std::uint8_t> canvas, std::uint32_t width,
                                                 std::uint32_t height,
                                                 const kr::core::WallpaperAdjustments& adjustments);

// Brightness, contrast, saturation, hue (from 0.5°) and vignette (from
// 0.005) in place; alpha is kept.
void grade_image_pixels(std::span<std::uint8_t> canvas, std::uint32_t width, std::uint32_t height,
                        const kr::core::WallpaperAdjustments& adjustments);

using ImageOpener = std::function<kr::core::Result<std::unique_ptr<ImageDecoder>>(const std::filesystem::path&)>;

// The monitor-sized canvas of a picture: decoded, placed, cropped, scaled,
// framed and graded. `picture` receives the picture's size. Errors: "无法解码
// 图片 ({}): {}" (path, the library's text), "图片尺寸无效", and the scaler's
// texts (ImageDecoder::scale_region). An empty placement gives black.
kr::core::Result<BgraImage> decode_image_canvas(const std::filesystem::path& path, std::uint32_t target_width,
                                                std::uint32_t target_height, const ImagePlacementInput& placement,
                                                const kr::core::WallpaperAdjustments& adjustments,
                                                const ImageOpener& open = create_wic_decoder,
                                                PixelSize* picture = nullptr);

// The canvas as a texture of the target size. Errors: those of
// decode_image_canvas, "创建 WIC 工厂失败: {}", "创建图片 D3D11 纹理失败: {}",
// "CreateTexture2D 返回空". Logs "已加载图片壁纸 {} ({}x{} -> {}x{})".
kr::core::Result<std::unique_ptr<platform::Texture>> load_image_texture(
    platform::RenderDevice& device, const std::filesystem::path& path, std::uint32_t target_width,
    std::uint32_t target_height, const ImagePlacementInput& placement,
    const kr::core::WallpaperAdjustments& adjustments, const ImageOpener& open = create_wic_decoder);

}  // namespace kr::engine
