/*
 * Runs the sound spectrum on a thread of its own: it captures what the computer plays, mixes it to
 * mono, computes frequency bands and publishes them for the engine to read. The two sides meet in
 * AudioCells, where atomic flags carry the engine's wishes in and the capture's activity out, and
 * a mutex guards the spectrum. A flag is set first and the waker called after it, so that a
 * capture asleep in the loopback's wait sees the change when it wakes. Failed captures are retried
 * after growing waits.
 */
#include "kr/engine/audio/audio.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <system_error>

#include "kr/core/platform/threads.hpp"
#include "kr/engine/runtime/engine_state.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

using platform::AudioLoopback;
using platform::WaveFormat;
using namespace std::chrono_literals;

namespace {

// Also the pace of the decay while nothing plays; three cycles make the packet wait 48 ms.
constexpr auto cycle_period = 16ms;
// While a program plays, the loopback's packets (one per cycle) end each
// wait; this only bounds a wait for packets that do not come.
constexpr auto packet_wait = 3 * cycle_period;
// Successive failures wait 3, 6, 12, then 24 seconds, and stay at 24.
constexpr auto first_retry = 3s;
constexpr auto longest_retry = 24s;
// A capture that ran this long ends a run of failures: the next failure is
// logged again and retried after the first wait.
constexpr auto steady_capture = 10s;
// A band at 1.0 drops below the floor after 35 cycles of 16 ms, a little over half a second. The
// floor turns the remainder into an exact zero, which the capture loop needs before it may sleep
// without a limit.
constexpr float silence_decay = 0.82f;
constexpr float silence_floor = 0.001f;

void publish(AudioCells& cells, const AudioSpectrum& spectrum) {
  std::lock_guard lock(cells.spectrum_mutex);
  cells.audio_spectrum = spectrum;
}

void publish(AudioCells& cells, const kr::core::AudioSpectrum& s) {
  publish(cells, AudioSpectrum{s.bands, s.bass, s.mid, s.treble, s.peak});
}

// Gives one little-endian sample scaled to about -1..1, or 0 for an unknown layout. `p` must have
// as many readable bytes as sample_bytes gives for the layout.
float sample_at(const std::byte* p, SampleLayout layout) {
  const auto b = [p](int i) { return static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(p[i])); };
  switch (layout) {
    case SampleLayout::float32: {
      float f;
      std::memcpy(&f, p, sizeof f);
      // A stray NaN or infinity would stay in the smoothed bands for good.
      return std::isfinite(f) ? f : 0.0f;
    }
    case SampleLayout::int16:
      return static_cast<float>(static_cast<std::int16_t>(b(0) | b(1) << 8)) * (1.0f / 32768.0f);
    case SampleLayout::int24: {
      // The three bytes go to the top of the word so that the shift back down carries the sign:
      // bytes 00 00 80 become 0x80000000, then -8388608, then -1.0.
      const auto v = static_cast<std::int32_t>((b(0) << 8) | (b(1) << 16) | (b(2) << 24)) >> 8;
      return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    case SampleLayout::int32: {
      const auto v = static_cast<std::int32_t>(b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24);
      return static_cast<float>(v) * (1.0f / 2147483648.0f);
    }
    case SampleLayout::other:
      break;
  }
  return 0.0f;
}

std::size_t sample_bytes(SampleLayout layout) {
  switch (layout) {
    case SampleLayout::int16:
      return 2;
    case SampleLayout::int24:
      return 3;
    case SampleLayout::float32:
    case SampleLayout::int32:
      return 4;
    case SampleLayout::other:
      break;
  }
  return 0;
}

// Appends the mono samples of each drained packet to the history.
class HistoryWriter final : public platform::LoopbackPackets {
 public:
  // Keeps references only, so the analyzer, the scratch buffer and the layout must outlive the
  // writer; the loop makes a new one for each drain, which starts the count again at 0.
  HistoryWriter(kr::core::SpectrumAnalyzer& analyzer, std::vector<float>& scratch, const LoopbackLayout& layout)
      : analyzer_(analyzer), scratch_(scratch), layout_(layout) {}

  void packet(std::span<const std::byte> bytes, bool silent) override {
    // A silent packet adds nothing, so a drain that brings only silence counts as not fresh and
    // the bands decay.
    if (silent) return;
    const auto mono = mix_to_mono(bytes, layout_.layout, layout_.channels, scratch_);
    // The samples form a ring: write_pos is where the next one goes, and so also the oldest one
    // once the ring is full.
    auto pos = static_cast<std::size_t>(analyzer_.write_pos);
    for (const float s : mono) {
      analyzer_.samples[pos] = s;
      pos = (pos + 1) % kr::core::spectrum_fft_size;
    }
    analyzer_.write_pos = pos;
    appended_ += mono.size();
  }
  std::size_t appended() const { return appended_; }

 private:
  kr::core::SpectrumAnalyzer& analyzer_;
  std::vector<float>& scratch_;
  const LoopbackLayout& layout_;
  std::size_t appended_ = 0;
};

kr::core::AudioSpectrum decay_bands(kr::core::SpectrumAnalyzer& analyzer) {
  for (float& band : analyzer.bands) {
    band *= silence_decay;
    if (band < silence_floor) band = 0.0f;
  }
  return kr::core::spectrum_summary(analyzer);
}

// The failures since the last steady capture: the first is logged, each
// retry waits twice as long as the one before, up to a limit.
struct FailureRun {
  bool logged = false;
  std::chrono::milliseconds next_wait = first_retry;

  void end() { *this = FailureRun{}; }
};

// Waits out the time before the next start, but returns early when capture is stopped or no longer
// wanted.
void stand_by_after(const std::string& text, AudioCells& cells, AudioLoopback& loopback, Clock& clock,
                    FailureRun& run) {
  cells.audio_active.store(false);
  // A start cut short by the engine's stop or by the wallpaper no longer
  // wanting sound is no failure.
  if (cells.audio_stop.load() || !cells.audio_wanted.load()) return;
  if (!run.logged) {
    log_warn(log_target::audio, "音频采集待机（{}），3 秒后重试", text);
    run.logged = true;
  }
  // The deadline is fixed before the wait is doubled for the next failure. The wait below may end
  // early for any wake, so the time left is worked out again on each turn; rounding it up keeps
  // the last part of a millisecond from ending the wait too soon.
  const auto until = clock.now() + run.next_wait;
  run.next_wait = std::min<std::chrono::milliseconds>(run.next_wait * 2, longest_retry);
  while (!cells.audio_stop.load() && cells.audio_wanted.load()) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - clock.now());
    if (left <= 0ms) break;
    loopback.wait(left);
  }
}

}  // namespace

// Null when no waker can be made; the functions here that take EngineState treat missing cells as
// no audio.
std::shared_ptr<AudioCells> make_audio_cells() {
  auto waker = kr::core::platform::make_waker();
  if (!waker) return nullptr;
  auto cells = std::make_shared<AudioCells>();
  cells->wake = std::move(*waker);
  return cells;
}

void set_audio_wanted(AudioCells& cells, bool wanted) {
  // The exchange tells whether the value changed, so repeated calls with the same wish do not wake
  // the capture.
  if (cells.audio_wanted.exchange(wanted) != wanted) cells.wake->wake();
}

AudioSpectrum read_audio_spectrum(const AudioCells& cells) {
  std::lock_guard lock(cells.spectrum_mutex);
  return cells.audio_spectrum;
}

void update_audio_wanted(EngineState& state) {
  if (state.audio) set_audio_wanted(*state.audio, state.audio_wanted->load());
}

// The rate is raised to at least 8000 and the channels to at least 1, so later divisions have no
// zero. An extensible format that is not recognised as float is read as integer PCM by its bit
// count; a float format has a layout here only at 32 bits.
LoopbackLayout classify_mix_format(const WaveFormat& format) {
  LoopbackLayout out;
  out.rate = std::max<std::uint32_t>(format.samples_per_sec, 8000);
  out.channels = std::max<std::uint16_t>(format.channels, 1);
  const bool extensible = format.format_tag == WaveFormat::tag_extensible;
  out.is_float = format.format_tag == WaveFormat::tag_ieee_float ||
                 (extensible && format.cb_size > 21 && format.sub_format_tag == WaveFormat::tag_ieee_float);
  if (out.is_float) {
    if (format.bits_per_sample == 32) out.layout = SampleLayout::float32;
  } else if (format.format_tag == WaveFormat::tag_pcm || extensible) {
    switch (format.bits_per_sample) {
      case 16:
        out.layout = SampleLayout::int16;
        break;
      case 24:
        out.layout = SampleLayout::int24;
        break;
      case 32:
        out.layout = SampleLayout::int32;
        break;
      default:
        break;
    }
  }
  return out;
}

std::size_t frame_bytes(SampleLayout layout, std::uint16_t channels) {
  return sample_bytes(layout) * std::max<std::uint16_t>(channels, 1);
}

// Averages the channels of each frame: stereo 0.5 and -0.1 give 0.2. The result points into `out`,
// which grows but never shrinks, and holds until the next call with that buffer. Bytes after the
// last whole frame are dropped, and an unknown layout gives an empty span.
std::span<const float> mix_to_mono(std::span<const std::byte> bytes, SampleLayout layout, std::uint16_t channels,
                                   std::vector<float>& out) {
  const std::size_t step = sample_bytes(layout);
  const std::size_t frame = frame_bytes(layout, channels);
  if (frame == 0) return {};
  const std::size_t frames = bytes.size() / frame;
  if (out.size() < frames) out.resize(frames);
  const float scale = 1.0f / static_cast<float>(std::max<std::uint16_t>(channels, 1));
  const std::byte* p = bytes.data();
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < frame; c += step) sum += sample_at(p + c, layout);
    out[i] = sum * scale;
    p += frame;
  }
  return {out.data(), frames};
}

void capture_audio_loopback(AudioCells& cells, AudioLoopback& loopback, Clock& clock) {
  auto analyzer = std::make_unique<kr::core::SpectrumAnalyzer>();
  kr::core::fill_hann_window(analyzer->window);
  std::vector<float> mono;
  mono.reserve(2048);
  FailureRun failures;

  const auto capturing = [&cells] { return cells.audio_wanted.load() && !cells.audio_stop.load(); };
  while (!cells.audio_stop.load()) {
    if (!cells.audio_wanted.load()) {
      cells.audio_active.store(false);
      // Zeros replace the last spectrum, so readers do not keep showing bars from before capture
      // was turned off.
      publish(cells, AudioSpectrum{});
      loopback.wait(std::nullopt);  // until the engine changes a flag
      continue;
    }
    auto format = loopback.start();
    if (!format) {
      // A failed start is stopped as well, so that a stop comes between any two starts.
      loopback.stop();
      stand_by_after(format.error().message, cells, loopback, clock, failures);
      continue;
    }
    const LoopbackLayout layout = classify_mix_format(*format);
    log_info(log_target::audio, "音频回环采集已启动: {}Hz, {}ch, {}bit, float={}", layout.rate, layout.channels,
             format->bits_per_sample, layout.is_float);
    const auto started = clock.now();
    cells.audio_active.store(true);
    // History and bands start empty, so samples of an earlier device or rate do not mix with the
    // new ones.
    analyzer->samples.fill(0.0f);
    analyzer->bands.fill(0.0f);
    analyzer->write_pos = 0;
    analyzer->sample_rate = layout.rate;

    std::optional<std::string> failure;
    while (capturing()) {
      HistoryWriter history(*analyzer, mono, layout);
      auto drained = loopback.drain(history);
      if (!drained) {
        failure = std::move(drained.error().message);
        break;
      }
      // A change of the default device is no failure: the outer loop starts again at once, without
      // the retry wait.
      if (*drained == AudioLoopback::Drained::default_changed) break;
      const bool fresh = history.appended() > 0;
      const kr::core::AudioSpectrum spectrum =
          fresh ? kr::core::compute_spectrum_bands(*analyzer) : decay_bands(*analyzer);
      publish(cells, spectrum);
      // Nothing plays and the bands have come to rest: sleep until that
      // changes. While nothing plays the bands fall once per cycle.
      const bool playing = loopback.playing();
      // All three conditions matter: no new samples, bands fallen to zero, and nothing playing. If
      // only the last fails, the wait is 48 ms; if the bands are still falling with nothing
      // playing, it is 16 ms.
      const bool resting = !fresh && spectrum.peak == 0.0f && !playing;
      loopback.wait(resting   ? std::nullopt
                    : playing ? std::optional(std::chrono::milliseconds(packet_wait))
                              : std::optional(std::chrono::milliseconds(cycle_period)));
    }
    loopback.stop();
    cells.audio_active.store(false);
    // Checked before the standby, so a failure after a long capture starts again with a logged
    // warning and the 3 second wait.
    if (clock.now() - started >= steady_capture) failures.end();
    if (failure) stand_by_after(*failure, cells, loopback, clock, failures);
  }
  cells.audio_active.store(false);
}

AudioCaptureThread& AudioCaptureThread::operator=(AudioCaptureThread&& o) noexcept {
  if (this != &o) {
    // The old thread is joined first, while cells_ still names its flags; assigning over a
    // joinable std::thread would end the process.
    stop();
    cells_ = std::move(o.cells_);
    thread_ = std::move(o.thread_);
  }
  return *this;
}

kr::core::Result<AudioCaptureThread> AudioCaptureThread::start(std::shared_ptr<AudioCells> cells,
                                                               std::unique_ptr<AudioLoopback> loopback) {
  AudioCaptureThread t;
  // Copied here because the parameter is moved into the thread's lambda next. Both hold a share,
  // so the cells outlive whichever side ends first.
  t.cells_ = cells;
  try {
    t.thread_ = std::thread([cells = std::move(cells), loopback = std::move(loopback)] {
      kr::core::platform::set_current_thread_name(audio_thread_name);
      SystemClock clock;
      capture_audio_loopback(*cells, *loopback, clock);
    });
  } catch (const std::system_error& e) {
    return kr::core::fail(e.code());
  }
  return t;
}

void AudioCaptureThread::stop() {
  // Makes a second call, or one on an object without a thread, do nothing.
  if (!thread_.joinable()) return;
  cells_->audio_stop.store(true);
  cells_->wake->wake();
  thread_.join();
}

}  // namespace kr::engine
