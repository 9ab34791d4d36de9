#pragma once
// The system's registry of video decoders, asked per codec for hardware and
// software decoders.
#include <memory>

namespace kr::engine {

enum class VideoCodec { h264, hevc, av1, vp9 };

class DecoderRegistry {
 public:
  virtual ~DecoderRegistry() = default;
  // How many decoders of the kind exist; 0 when the system cannot say.
  virtual unsigned count_video_decoders(VideoCodec codec, bool hardware) = 0;
};

// This system's: software decoders of the media libraries, hardware ones
// of the video acceleration interface where the machine has a device.
std::unique_ptr<DecoderRegistry> make_decoder_registry();

}  // namespace kr::engine
