/*
 * Describes a media file and writes a PNG thumbnail for it. The wallpaper kind picks the reader:
 * videos go to the video reader, images to the image decoder, and other kinds get a fixed answer
 * without the file being opened. When the reader fails, sniffing the file supplies the facts, and
 * only a failed sniff makes the whole request fail. The picture comes afterwards and is optional,
 * so a probe without a thumbnail is still a success.
 */
#include "kr/engine/image/thumbnail.hpp"

#include <algorithm>
#include <cmath>

#include "kr/core/model/path_text.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/package/media_sniff.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::engine {

namespace fs = std::filesystem;
using kr::core::Result;
using kr::core::WallpaperKind;

namespace {

// Packs four characters with the first in the lowest byte, so "H264" becomes 0x34363248. The array
// of five is the four characters plus the terminator, and going through unsigned char stops a
// negative char from spreading its sign bits.
constexpr std::uint32_t fourcc(const char (&s)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(s[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[3])) << 24;
}

// The file's extension in upper case (ASCII letters only), when it has one
// and it is text.
std::optional<std::string> extension_codec(const fs::path& path) {
  std::string ext = kr::core::utf8_from_path(path.extension());
  // A size below 2 covers both no extension and a lone dot.
  if (ext.size() < 2 || !kr::core::is_valid_utf8(ext)) return std::nullopt;
  ext.erase(0, 1);
  for (char& c : ext) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return ext;
}

MediaProbe live_answer(std::string codec) {
  MediaProbe p;
  p.codec = std::move(codec);
  p.width = 3840;
  p.height = 2160;
  p.fps = 60.0f;
  return p;
}

MediaProbe from_video(const VideoFacts& v) {
  MediaProbe p;
  p.duration_ms = v.duration_ms;
  p.codec = v.codec;
  p.fps = v.fps;
  p.width = v.width;
  p.height = v.height;
  return p;
}

// The thumbnail's picture: the frame the video reader decoded, else the
// image decoder's, else (a picture the image decoder could not open) a
// frame from the media reader.
std::optional<RgbaImage> thumbnail_picture(const fs::path& media, WallpaperKind kind, std::optional<RgbaImage> frame,
                                           bool video_reader_tried, const MediaFacilities& io) {
  if (frame) return frame;
  if (auto decoder = io.open_image(media)) {
    if (auto picture = (*decoder)->fit(kThumbnailBox)) return std::move(*picture);
  }
  // Only an image whose file has not been through the video reader gets this last attempt, so a
  // failed video is not read twice.
  if (!video_reader_tried && kind == WallpaperKind::image) {
    if (auto facts = io.read_video(media, kThumbnailBox); facts && facts->frame) return std::move(facts->frame);
  }
  return std::nullopt;
}

}  // namespace

PixelSize fit_within(PixelSize picture, PixelSize box) {
  if (picture.width == 0 || picture.height == 0 || box.width == 0 || box.height == 0) return {};
  // The smaller ratio makes both sides fit: 1920x1080 in a 400x300 box scales by about 0.208 to
  // 400x225. The scale is not capped at 1, so a small picture is enlarged. The clamp keeps a very
  // thin picture at one pixel at least: 10000x10 in the same box would otherwise round to a height
  // of 0.
  const double scale =
      std::min(static_cast<double>(box.width) / picture.width, static_cast<double>(box.height) / picture.height);
  const auto side = [&](std::uint32_t v, std::uint32_t limit) {
    return std::clamp<std::uint32_t>(static_cast<std::uint32_t>(std::lround(v * scale)), 1, limit);
  };
  return {side(picture.width, box.width), side(picture.height, box.height)};
}

std::string codec_from_fourcc(std::uint32_t code) {
  switch (code) {
    case fourcc("H264"):
      return "H.264";
    case fourcc("HEVC"):
      return "HEVC";
    case fourcc("AV01"):
      return "AV1";
    case fourcc("VP90"):
      return "VP9";
    case fourcc("VP80"):
      return "VP8";
    case fourcc("WVC1"):
    case fourcc("WMV3"):
      return "WMV";
    case fourcc("MJPG"):
      return "MJPEG";
    default:
      break;
  }
  // An unlisted code is spelled out from its lowest byte up, the order fourcc packs. A blank or
  // unprintable byte makes the whole name "Unknown".
  std::string chars;
  for (int i = 0; i < 4; ++i) {
    const auto c = static_cast<unsigned char>(code >> (8 * i));
    if (c < 33 || c > 126) return "Unknown";
    chars.push_back(static_cast<char>(c));
  }
  return chars;
}

Result<MediaProbe> make_thumbnail_png(const ThumbnailRequest& request, const MediaFacilities& io) {
  const fs::path media = kr::core::strip_verbatim_prefix(request.media);
  std::optional<MediaProbe> probe;
  std::optional<RgbaImage> frame;
  bool video_reader_tried = false;
  switch (request.kind) {
    case WallpaperKind::video: {
      video_reader_tried = true;
      if (auto facts = io.read_video(media, kThumbnailBox)) {
        // The facts are copied into the probe before the frame is moved out of them.
        probe = from_video(*facts);
        frame = std::move(facts->frame);
      }
      break;
    }
    case WallpaperKind::image: {
      if (auto decoder = io.open_image(media)) {
        probe.emplace();
        probe->width = (*decoder)->size().width;
        probe->height = (*decoder)->size().height;
        probe->codec = extension_codec(media);
      }
      break;
    }
    case WallpaperKind::web:
      return live_answer("HTML");
    default:
      return live_answer("实时渲染");
  }
  // Reached with no probe only when the reader for a video or image could not open the file.
  if (!probe) {
    auto sniffed = kr::core::sniff_media(media);
    if (!sniffed) return std::unexpected(sniffed.error());
    probe.emplace();
    probe->duration_ms = sniffed->duration_ms;
    probe->codec = sniffed->codec;
    probe->fps = sniffed->fps;
    probe->width = sniffed->width;
    probe->height = sniffed->height;
  }
  const fs::path source = kr::core::strip_verbatim_prefix(kr::core::canonicalize_lenient(media));
  if (auto picture = thumbnail_picture(source, request.kind, std::move(frame), video_reader_tried, io)) {
    if (auto png = io.encode_png(*picture)) {
      // The thumbnail path is set only once the file is written, so a caller never gets a path
      // whose write failed.
      if (kr::core::write_file_atomic(request.thumbnail, *png)) probe->thumbnail = request.thumbnail;
    }
  }
  return std::move(*probe);
}

}  // namespace kr::engine
