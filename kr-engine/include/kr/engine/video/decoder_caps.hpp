#pragma once
// Which of the video codecs that wallpapers use this computer can decode,
// and whether in hardware.
#include <string>
#include <tuple>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/engine/platform/decoder_registry.hpp"

namespace kr::engine {

struct DecoderCap {
  std::string codec;   // "H.264", "HEVC", "AV1", "VP9"
  std::string status;  // "硬件", "仅软件" or "缺失"
  bool hardware = false;
  bool software = false;
};

// One record per codec, in the order H.264, HEVC, AV1, VP9.
std::vector<DecoderCap> probe_decoder_caps(DecoderRegistry& registry);

}  // namespace kr::engine

template <>
struct kr::core::json::Describe<kr::engine::DecoderCap> {
  static constexpr std::string_view name = "DecoderCap";
  static constexpr auto fields = std::tuple{
      field("codec", &kr::engine::DecoderCap::codec),
      field("status", &kr::engine::DecoderCap::status),
      field("hardware", &kr::engine::DecoderCap::hardware),
      field("software", &kr::engine::DecoderCap::software),
  };
};
