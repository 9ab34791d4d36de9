#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "kr/core/model/error.hpp"
#include "kr/core/model/library.hpp"
#include "kr/engine/image/image_decoder.hpp"

// The facts and the preview picture of a file that joins the library:
// pixel size, duration, codec, frame rate, and a PNG thumbnail of at most
// 480 × 270. Videos are read by the platform's media reader, pictures by its
// image decoder; what neither can read is sniffed from its header.
namespace kr::engine {

struct MediaProbe {
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> codec;
  std::optional<std::filesystem::path> thumbnail;  // only when the PNG was written
  std::optional<float> fps;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ThumbnailRequest {
  std::filesystem::path media;
  std::filesystem::path thumbnail;  // the PNG to write
  kr::core::WallpaperKind kind = kr::core::WallpaperKind::video;
};

inline constexpr PixelSize kThumbnailBox{480, 270};

// What the media reader tells of a video's first video stream.
struct VideoFacts {
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> codec;
  std::optional<float> fps;  // the stream's nominal rate
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<RgbaImage> frame;  // one near the start, when asked for and decoded
};

// The platform's media facilities; tests put stand-ins in their place.
struct MediaFacilities {
  // Errors: "无法打开视频文件 ({}): {}", "视频不含可识别的视频流: {}".
  std::function<kr::core::Result<VideoFacts>(const std::filesystem::path&, std::optional<PixelSize> frame_box)>
      read_video;
  std::function<kr::core::Result<std::unique_ptr<ImageDecoder>>(const std::filesystem::path&)> open_image;
  std::function<kr::core::Result<std::string>(const RgbaImage&)> encode_png;
};
MediaFacilities native_media_facilities();

// The codec name of a video format's four-character code (first character
// in the lowest byte): H264 "H.264", HEVC, AV01 "AV1", VP90 "VP9", VP80
// "VP8", WVC1 and WMV3 "WMV", MJPG "MJPEG"; any other printable code as its
// four characters; "Unknown" otherwise.
std::string codec_from_fourcc(std::uint32_t fourcc);

// Probes the file and writes its thumbnail (atomically). Fails only when
// neither the reader for its kind nor the header sniffer can tell what it
// is; then the sniffer's text is the error. A thumbnail that cannot be made
// only leaves `thumbnail` absent. Web items and live (shader, scene) items
// get fixed answers and no thumbnail.
kr::core::Result<MediaProbe> make_thumbnail_png(const ThumbnailRequest& request,
                                                const MediaFacilities& media = native_media_facilities());

}  // namespace kr::engine
