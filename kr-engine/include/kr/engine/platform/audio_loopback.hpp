#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/waker.hpp"

namespace kr::engine::platform {

// A capture format as the system's mixer describes it (the wave-format
// header's fields).
struct WaveFormat {
  static constexpr std::uint16_t tag_pcm = 1;
  static constexpr std::uint16_t tag_ieee_float = 3;
  static constexpr std::uint16_t tag_extensible = 0xFFFE;

  std::uint16_t format_tag = tag_pcm;
  std::uint16_t channels = 0;
  std::uint32_t samples_per_sec = 0;
  std::uint16_t bits_per_sample = 0;
  std::uint16_t cb_size = 0;         // bytes of extension after the header
  std::uint32_t sub_format_tag = 0;  // extensible: the sub-format GUID's first field
};

// Receives the packets one drain hands over.
class LoopbackPackets {
 public:
  virtual ~LoopbackPackets() = default;
  // One packet of whole frames in the started format; `silent` packets carry
  // no samples worth reading.
  virtual void packet(std::span<const std::byte> bytes, bool silent) = 0;
};

// The loopback of the default output device, used by the capture thread
// only. Every wait also ends when the wake-up given at creation is raised.
class AudioLoopback {
 public:
  virtual ~AudioLoopback() = default;

  // Connects to the sound system and starts capturing what the default
  // output plays; the error names the step that failed.
  virtual kr::core::Result<WaveFormat> start() = 0;

  enum class Drained : std::uint8_t {
    ok,
    default_changed,  // the default output is another device now: start again
  };
  // Hands every packet that arrived since the last drain to `into`; an error
  // when the device went away ("音频设备已变更") or could not be read
  // ("读取音频缓冲失败").
  virtual kr::core::Result<Drained> drain(LoopbackPackets& into) = 0;

  // Whether some program plays into the captured output now; while none
  // does, no packets arrive and the output may rest.
  virtual bool playing() const = 0;

  // Stops and releases the capture (nothing when none runs).
  virtual void stop() = 0;

  // Sleeps for `timeout` (none: without end), ending early on the wake-up
  // and, while capturing, when packets arrive (about one per 16 ms while a
  // program plays), when `playing` changes, the default output changes or
  // the capture fails.
  virtual void wait(std::optional<std::chrono::milliseconds> timeout) = 0;
};

// This system's loopback (the sound server's monitor of its default sink).
std::unique_ptr<AudioLoopback> make_audio_loopback(std::shared_ptr<kr::core::platform::Waker> wake);

}  // namespace kr::engine::platform
