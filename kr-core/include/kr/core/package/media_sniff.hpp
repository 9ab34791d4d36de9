#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "kr/core/model/error.hpp"

// What kind of picture or video a file holds and how large it is, from its
// first bytes alone: nothing is decoded. Every offset is checked against the
// bytes actually read, so truncated or hostile headers give 0 × 0 or the
// extension fall-back, never a read past the buffer.
namespace kr::core {

struct MediaSniff {
  std::optional<std::uint64_t> duration_ms;  // only from an MP4 movie header
  std::optional<std::string> codec;          // "PNG", "H.264", "MP4", "MOV", ...
  std::optional<float> fps;                  // never set by the sniffer
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const MediaSniff&, const MediaSniff&) = default;
};

Result<MediaSniff> sniff_media(const std::filesystem::path& path);

// Size of a WEBP picture from the first 64 bytes of the file.
MediaSniff sniff_webp(std::span<const std::uint8_t, 64> header);

// Walks the boxes inside an MP4 movie box, adding what it finds to `sniff`.
void parse_mp4_boxes(std::span<const std::uint8_t> range, MediaSniff& sniff);

}  // namespace kr::core
