#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "kr/core/model/fft.hpp"
#include "kr/core/platform/waker.hpp"
#include "kr/engine/control/ipc_protocol.hpp"
#include "kr/engine/platform/audio_loopback.hpp"
#include "kr/engine/platform/engine_platform.hpp"

namespace kr::engine {

struct EngineState;

// The cells the engine thread shares with the capture thread. The engine
// writes `audio_wanted` (through set_audio_wanted) and `audio_stop`; the
// capture thread writes the spectrum and `audio_active`. `wake` ends the
// capture thread's waits, so that a change of either flag is seen at once.
struct AudioCells {
  std::atomic<bool> audio_wanted{false};
  std::atomic<bool> audio_stop{false};
  std::atomic<bool> audio_active{false};
  mutable std::mutex spectrum_mutex;
  AudioSpectrum audio_spectrum;  // guarded by spectrum_mutex
  std::shared_ptr<kr::core::platform::Waker> wake;
};

// Fresh cells with their wake-up; none when no wake-up could be made.
std::shared_ptr<AudioCells> make_audio_cells();

// Stores the flag and wakes the capture thread when it changed.
void set_audio_wanted(AudioCells& cells, bool wanted);
AudioSpectrum read_audio_spectrum(const AudioCells& cells);

// Hands the pause policy's `audio_wanted` to the capture thread.
void update_audio_wanted(EngineState& state);

// How the samples of one frame are laid out, from the capture's format.
// Integer layouts are little-endian, two's complement, full scale 2^(bits-1).
enum class SampleLayout : std::uint8_t { float32, int16, int24, int32, other };

struct LoopbackLayout {
  std::uint32_t rate = 8000;   // Hz, at least 8000
  std::uint16_t channels = 1;  // at least 1
  bool is_float = false;
  SampleLayout layout = SampleLayout::other;
};

// The layout of a capture format: float when the tag is IEEE float, or
// extensible with an IEEE-float sub-format; 32-bit float and 16-, 24- or
// 32-bit PCM (plain or extensible) are read; every other combination is
// captured but yields no samples.
LoopbackLayout classify_mix_format(const platform::WaveFormat& format);

// Bytes per frame of a readable layout; 0 for `other`.
std::size_t frame_bytes(SampleLayout layout, std::uint16_t channels);

// Mixes each whole frame of `bytes` to one mono sample (the mean of its
// channels, integers scaled to -1..1) into `out`, reusing its capacity; a
// trailing part of a frame is ignored. The mono samples, empty for `other`.
std::span<const float> mix_to_mono(std::span<const std::byte> bytes, SampleLayout layout, std::uint16_t channels,
                                   std::vector<float>& out);

// The capture thread's body: captures the default output's loopback while
// `audio_wanted` holds, publishes the spectrum about every 16 ms, stands by
// while nothing plays, retries failures with a growing wait and returns
// once `audio_stop` is set.
// `clock` times the waits after a failure.
void capture_audio_loopback(AudioCells& cells, platform::AudioLoopback& loopback, Clock& clock);

// The thread "kr-audio-loopback" running capture_audio_loopback; stopping
// (or destroying) it sets `audio_stop`, wakes the thread and waits for it,
// which takes at most one cycle.
class AudioCaptureThread {
 public:
  AudioCaptureThread() = default;
  static kr::core::Result<AudioCaptureThread> start(std::shared_ptr<AudioCells> cells,
                                                    std::unique_ptr<platform::AudioLoopback> loopback);
  AudioCaptureThread(AudioCaptureThread&&) noexcept = default;
  AudioCaptureThread& operator=(AudioCaptureThread&& o) noexcept;
  ~AudioCaptureThread() { stop(); }
  void stop();

 private:
  std::shared_ptr<AudioCells> cells_;
  std::thread thread_;
};

inline constexpr std::string_view audio_thread_name = "kr-audio-loopback";

}  // namespace kr::engine
