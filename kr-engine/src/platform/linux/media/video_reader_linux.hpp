#pragma once
// This platform's halves of the media facilities (thumbnail.hpp).
#include <filesystem>
#include <optional>
#include <string>

#include "kr/engine/image/thumbnail.hpp"

namespace kr::engine::linux_media {

// FFmpeg's libraries.
kr::core::Result<VideoFacts> read_video(const std::filesystem::path& path, std::optional<PixelSize> frame_box);

// libpng: 8-bit RGBA, default compression and filters.
kr::core::Result<std::string> encode_png(const RgbaImage& image);

}  // namespace kr::engine::linux_media
