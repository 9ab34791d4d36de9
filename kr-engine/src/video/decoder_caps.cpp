/*
 * Asks the registry about four fixed codecs, in a fixed order, and folds its hardware and software
 * decoder counts into one status text for each.
 */
#include "kr/engine/video/decoder_caps.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace kr::engine {

std::vector<DecoderCap> probe_decoder_caps(DecoderRegistry& registry) {
  static constexpr std::array<std::pair<VideoCodec, std::string_view>, 4> codecs{{
      {VideoCodec::h264, "H.264"},
      {VideoCodec::hevc, "HEVC"},
      {VideoCodec::av1, "AV1"},
      {VideoCodec::vp9, "VP9"},
  }};
  std::vector<DecoderCap> caps;
  for (const auto& [codec, name] : codecs) {
    DecoderCap cap;
    cap.codec = name;
    cap.hardware = registry.count_video_decoders(codec, true) > 0;
    cap.software = registry.count_video_decoders(codec, false) > 0;
    // Hardware wins when both kinds exist, so the software-only text implies a hardware count of
    // zero.
    cap.status = cap.hardware ? "硬件" : cap.software ? "仅软件" : "缺失";
    caps.push_back(std::move(cap));
  }
  return caps;
}

}  // namespace kr::engine
