/*
 * Follows sound from the device's mix format through mono mixing to the published spectrum. The
 * capture loop runs on the test's own thread against a scripted loopback, whose waits record what
 * was published and then let the test change flags, packets or answers for the next cycle. Because
 * those waits move a fake clock, retries of many seconds take no real time. A script ends by
 * setting audio_stop. The last test starts a real capture thread and relies on the cells' wake-up
 * to end its sleep.
 */
#include "kr/engine/audio/audio.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>

#include "kr/engine/runtime/engine_state.hpp"
#include "kr/testing/wait.hpp"
#include "support/engine_fakes.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using platform::AudioLoopback;
using platform::WaveFormat;
using Bytes = std::vector<std::byte>;

constexpr std::uint16_t ext = WaveFormat::tag_extensible;
constexpr std::uint16_t pcm = WaveFormat::tag_pcm;
constexpr std::uint16_t ieee = WaveFormat::tag_ieee_float;

TEST(ClassifyMixFormat, ReadsFloatAndIntegerLayoutsAndClampsRateAndChannels) {
  struct Case {
    WaveFormat format;
    LoopbackLayout want;
  };
  // A format reads tag, channels, rate, bits, extension size, sub-format. The last two rows show
  // the lower limits: a rate of 0 or 4000 becomes 8000, and 0 channels become 1.
  const Case cases[] = {
      {{ieee, 2, 48000, 32, 0, 0}, {48000, 2, true, SampleLayout::float32}},
      {{ext, 8, 192000, 32, 22, ieee}, {192000, 8, true, SampleLayout::float32}},
      // An extension too short to hold the sub-format is not float.
      {{ext, 2, 48000, 32, 21, ieee}, {48000, 2, false, SampleLayout::int32}},
      {{ieee, 2, 48000, 64, 0, 0}, {48000, 2, true, SampleLayout::other}},
      {{pcm, 1, 44100, 16, 0, 0}, {44100, 1, false, SampleLayout::int16}},
      {{ext, 2, 48000, 16, 22, pcm}, {48000, 2, false, SampleLayout::int16}},
      {{ext, 6, 96000, 24, 22, pcm}, {96000, 6, false, SampleLayout::int24}},
      {{pcm, 2, 48000, 24, 0, 0}, {48000, 2, false, SampleLayout::int24}},
      {{ext, 2, 48000, 32, 22, pcm}, {48000, 2, false, SampleLayout::int32}},
      {{pcm, 2, 22050, 8, 0, 0}, {22050, 2, false, SampleLayout::other}},
      {{6 /* A-law */, 1, 8000, 16, 0, 0}, {8000, 1, false, SampleLayout::other}},
      {{ieee, 0, 0, 32, 0, 0}, {8000, 1, true, SampleLayout::float32}},
      {{pcm, 1, 4000, 16, 0, 0}, {8000, 1, false, SampleLayout::int16}},
  };
  for (const auto& c : cases) {
    const auto got = classify_mix_format(c.format);
    SCOPED_TRACE(::testing::Message() << "tag " << c.format.format_tag << ", " << c.format.bits_per_sample << " bit");
    EXPECT_EQ(got.rate, c.want.rate);
    EXPECT_EQ(got.channels, c.want.channels);
    EXPECT_EQ(got.is_float, c.want.is_float);
    EXPECT_EQ(got.layout, c.want.layout);
  }
}

Bytes floats(std::initializer_list<float> values) {
  Bytes out(values.size() * 4);
  std::size_t i = 0;
  // The values are copied as raw bytes, four per float, because mix_to_mono takes a packet as
  // bytes.
  for (float v : values) std::memcpy(out.data() + 4 * i++, &v, 4);
  return out;
}

// Little-endian integers of `width` bytes.
Bytes ints(std::size_t width, std::initializer_list<std::int64_t> values) {
  // Shifting a negative value keeps its two's complement bytes: -0x8000 in two bytes is 00 80.
  Bytes out;
  for (std::int64_t v : values)
    for (std::size_t b = 0; b < width; ++b) out.push_back(static_cast<std::byte>((v >> (8 * b)) & 0xFF));
  return out;
}

// The filler is not zero, so a mixer that read the incomplete frame would give a visibly different
// result.
Bytes plus(Bytes a, std::size_t extra) {
  a.resize(a.size() + extra, std::byte{0x7F});
  return a;
}

TEST(MixToMono, AveragesTheChannelsOfEachWholeFrame) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    SampleLayout layout;
    std::uint16_t channels;
    Bytes bytes;
    std::vector<float> want;
  };
  // Integers are scaled by their full range, 32768 at 16 bits, so 0x4000 is 0.5. The average
  // counts silent channels too: three times 0.6 over six channels is 0.3. Infinities are replaced
  // by 0 before the sum, since inf plus -inf would be NaN. A stereo 16-bit frame takes four bytes,
  // so seven bytes hold one frame and the other three are dropped.
  const Case cases[] = {
      {"float stereo", SampleLayout::float32, 2, floats({0.5f, -0.5f, 1.0f, 0.5f}), {0.0f, 0.75f}},
      {"float, not a number counts as 0", SampleLayout::float32, 2, floats({nan, 0.5f, inf, -inf}), {0.25f, 0.0f}},
      {"float 6 channels", SampleLayout::float32, 6, floats({0.6f, 0.6f, 0.6f, 0, 0, 0}), {0.3f}},
      {"16-bit mono",
       SampleLayout::int16,
       1,
       ints(2, {0x4000, -0x8000, 0x7FFF, 0}),
       {0.5f, -1.0f, 32767 / 32768.0f, 0}},
      {"16-bit stereo, 3 odd frames",
       SampleLayout::int16,
       2,
       ints(2, {0x4000, 0x4000, -0x4000, 0x4000, 0, -0x8000}),
       {0.5f, 0.0f, -0.5f}},
      {"16-bit stereo, a frame and a half", SampleLayout::int16, 2, plus(ints(2, {0x2000, 0x2000}), 3), {0.25f}},
      {"24-bit mono",
       SampleLayout::int24,
       1,
       ints(3, {0x400000, -0x400000, -0x800000, 0x7FFFFF}),
       {0.5f, -0.5f, -1.0f, 8388607 / 8388608.0f}},
      {"24-bit stereo", SampleLayout::int24, 2, ints(3, {0x200000, 0x600000}), {0.5f}},
      {"32-bit mono", SampleLayout::int32, 1, ints(4, {0x40000000, -0x80000000LL, -0x20000000}), {0.5f, -1.0f, -0.25f}},
      {"32-bit, 3 channels", SampleLayout::int32, 3, ints(4, {0x60000000, 0x60000000, -0x60000000}), {0.25f}},
      {"other layouts yield nothing", SampleLayout::other, 2, floats({0.5f, 0.5f}), {}},
      {"no bytes", SampleLayout::float32, 2, {}, {}},
      {"less than a frame", SampleLayout::int24, 2, ints(3, {0x100000}), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> scratch;
    const auto got = mix_to_mono(c.bytes, c.layout, c.channels, scratch);
    // Stops the test on a mismatch, because the loop below indexes the expected values by the
    // actual size.
    ASSERT_EQ(got.size(), c.want.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6f) << "sample " << i;
  }
}

TEST(MixToMono, ReusesTheScratchBuffer) {
  std::vector<float> scratch;
  // Room for more than the 1000 samples of the first call, so an unchanged data pointer proves
  // that the buffer was not reallocated.
  scratch.reserve(2048);
  const float* before = scratch.data();
  const Bytes bytes(1000 * 2 * 2);
  EXPECT_EQ(mix_to_mono(bytes, SampleLayout::int16, 2, scratch).size(), 1000u);
  EXPECT_EQ(scratch.data(), before) << "a packet within the capacity allocates nothing";
  // More samples than were reserved, so the buffer may move here and only the size is checked.
  const Bytes big(3000 * 4);
  EXPECT_EQ(mix_to_mono(big, SampleLayout::float32, 1, scratch).size(), 3000u) << "grown as needed";
}

// A full-scale sine of `hz` as interleaved float frames (every channel the same).
Bytes sine(double hz, std::uint32_t rate, std::uint16_t channels, std::size_t frames) {
  Bytes out(frames * channels * 4);
  for (std::size_t i = 0; i < frames; ++i) {
    // At 1000 Hz and 48000 frames a second a period is 48 frames, so a packet of 1024 holds a
    // little over 21 periods.
    const float v = static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
    for (std::uint16_t c = 0; c < channels; ++c) std::memcpy(out.data() + (i * channels + c) * 4, &v, 4);
  }
  return out;
}

// The loopback as a script: each wait runs the test's step, which changes
// the flags or what the next start and drain answer. Waits advance the fake
// clock by their length.
class ScriptedLoopback final : public AudioLoopback {
 public:
  ScriptedLoopback(AudioCells& cells, test::FakeClock& clock) : cells_(cells), clock_(clock) {}

  std::deque<kr::core::Result<WaveFormat>> start_answers;  // then the default format
  WaveFormat format{ieee, 2, 48000, 32, 0, 0};
  // Handed out by one drain and then dropped; a step sets it again for each cycle that should hear
  // something.
  std::optional<Bytes> next_packet;
  bool next_silent = false;
  std::deque<kr::core::Result<Drained>> drain_answers;  // then ok
  bool is_playing = true;
  std::function<void(std::size_t wait_index)> step;

  std::vector<std::optional<std::chrono::milliseconds>> waits;
  std::vector<AudioSpectrum> published_at_wait;  // the spectrum each wait saw
  int starts = 0, stops = 0;

  kr::core::Result<WaveFormat> start() override {
    // Counted before the answer is chosen, so refused starts are included.
    ++starts;
    if (start_answers.empty()) return format;
    auto a = std::move(start_answers.front());
    start_answers.pop_front();
    return a;
  }
  kr::core::Result<Drained> drain(platform::LoopbackPackets& into) override {
    if (!drain_answers.empty()) {
      auto a = std::move(drain_answers.front());
      drain_answers.pop_front();
      // Only an ok answer goes on to the packet. A failure or a changed device returns first and
      // leaves next_packet for a later drain.
      if (!a || *a != Drained::ok) return a;
    }
    if (next_packet) into.packet(*next_packet, next_silent);
    next_packet.reset();
    return Drained::ok;
  }
  bool playing() const override { return is_playing; }
  void stop() override { ++stops; }
  void wait(std::optional<std::chrono::milliseconds> timeout) override {
    // Recorded before the step runs, so a step finds its own wait in waits.back(), and the
    // spectrum at the same index is what the loop had published before sleeping. A wait without a
    // timeout leaves the clock where it is.
    waits.push_back(timeout);
    published_at_wait.push_back(read_audio_spectrum(cells_));
    if (timeout) clock_.advance(*timeout);
    if (waits.size() > 5000) cells_.audio_stop = true;  // a script that never ends
    if (step) step(waits.size() - 1);
  }

 private:
  AudioCells& cells_;
  test::FakeClock& clock_;
};

class CaptureLoop : public ::testing::Test {
 protected:
  // The log capture is a shared instance, so lines left by earlier tests have to go first.
  void SetUp() override { test::LogCapture::instance().clear(); }
  // Returns only once the loop has seen audio_stop, so the checks after it look at finished
  // records.
  void run() { capture_audio_loopback(*cells, loopback, clock); }
  std::vector<std::string> audio_lines() const {
    std::vector<std::string> out;
    for (auto& l : test::LogCapture::instance().lines())
      if (l.find("windows::audio]") != std::string::npos) out.push_back(l);
    return out;
  }

  std::shared_ptr<AudioCells> cells = make_audio_cells();
  test::FakeClock clock;
  // Declared after the cells and the clock because it is built with references to both.
  ScriptedLoopback loopback{*cells, clock};
};

constexpr std::optional<std::chrono::milliseconds> forever = std::nullopt;
constexpr std::optional<std::chrono::milliseconds> cycle = 16ms;
// While a program plays, its packets end the waits; this bounds one.
constexpr std::optional<std::chrono::milliseconds> packets = 48ms;

// Among equal maxima the first wins, so an all-zero spectrum answers 0.
std::size_t loudest_band(const AudioSpectrum& s) {
  return static_cast<std::size_t>(std::max_element(s.bands.begin(), s.bands.end()) - s.bands.begin());
}

TEST_F(CaptureLoop, CapturesWhileWantedDecaysInSilenceAndRestsWhenNothingPlays) {
  cells->audio_spectrum.peak = 0.7f;  // left over: the idle state publishes zeros
  std::size_t wanted_off_at = 0;
  loopback.step = [&](std::size_t i) {
    if (i == 0) {
      EXPECT_EQ(loopback.starts, 0) << "nothing is captured while not wanted";
      set_audio_wanted(*cells, true);
      // Has to be in place during this wait: the loop starts and drains right after it, and the
      // result is what wait 1 sees.
      loopback.next_packet = sine(1000, 48000, 2, 1024);
    } else if (i == 1) {
      EXPECT_TRUE(cells->audio_active);
      loopback.is_playing = false;  // the program ends: only silence from now on
    } else if (loopback.waits.back() == forever && wanted_off_at == 0) {
      // An endless wait while audio is still wanted means that the bands have reached 0 and the
      // loop is resting. The index is kept to tell this wait from the idle one that follows.
      wanted_off_at = i;
      set_audio_wanted(*cells, false);
    } else if (wanted_off_at != 0) {
      cells->audio_stop = true;
    }
  };
  run();

  // The checks below read waits and spectra by index.
  ASSERT_GE(loopback.waits.size(), 5u);
  EXPECT_EQ(loopback.waits[0], forever);
  EXPECT_EQ(loopback.published_at_wait[0], AudioSpectrum{});
  EXPECT_EQ(loopback.starts, 1);
  EXPECT_EQ(audio_lines(), std::vector<std::string>{
                               "[INFO] [kr_engine::platform::windows::audio] 音频回环采集已启动: 48000Hz, 2ch, 32bit, "
                               "float=true"});
  // 1 kHz lies in band 9 at 48 kHz (about 860 to 1290 Hz).
  const AudioSpectrum& first = loopback.published_at_wait[1];
  EXPECT_EQ(loudest_band(first), 9u);
  // 0.55 x 0.93 is about 0.51, hence the limits of 0.45 and 0.55.
  EXPECT_GT(first.bands[9], 0.45f) << "a first step of 0.55 towards about 0.93";
  EXPECT_LT(first.bands[9], 0.55f);
  EXPECT_LT(first.bass, 0.05f);

  // Silence: every band falls by 0.82 per cycle and snaps to 0 below 0.001,
  // then the loop sleeps until something plays.
  ASSERT_GT(wanted_off_at, 3u);
  for (std::size_t i = 2; i < wanted_off_at; ++i) {
    // While the program played, its packets paced the cycle; after it, a
    // timer of one cycle does.
    EXPECT_EQ(loopback.waits[i - 1], i == 2 ? packets : cycle) << i;
    const auto& before = loopback.published_at_wait[i - 1];
    const auto& now = loopback.published_at_wait[i];
    for (std::size_t b = 0; b < 16; ++b) {
      // Each wait is compared with the one before it, so errors do not add up over the cycles:
      // 0.51 is followed by about 0.418, then 0.343.
      const float want = before.bands[b] * 0.82f;
      EXPECT_FLOAT_EQ(now.bands[b], want < 0.001f ? 0.0f : want) << "wait " << i << " band " << b;
    }
  }
  EXPECT_EQ(loopback.published_at_wait[wanted_off_at], AudioSpectrum{});
  // Wait 1 shows the tone itself. After 31 further cycles 0.51 x 0.82^31 is still about 0.0011;
  // the 32nd takes it below 0.001 and to 0.
  EXPECT_EQ(wanted_off_at, 1u + 32u) << "about 0.5 falls below 0.001 after 32 cycles of 0.82";

  // No longer wanted: the capture stops and zeros are published at once.
  EXPECT_EQ(loopback.stops, 1);
  EXPECT_EQ(loopback.waits[wanted_off_at + 1], forever);
  EXPECT_FALSE(cells->audio_active);
}

TEST_F(CaptureLoop, SilentPacketsAndUnreadableLayoutsYieldNoSamples) {
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent packets" : "a 24-bit float format");
    test::LogCapture::instance().clear();
    // Both passes share the cells and the loopback. The stop flag set by the first would end the
    // second at once, and its records would mix with the new ones.
    cells->audio_stop = false;
    loopback.waits.clear();
    loopback.published_at_wait.clear();
    // In one pass the packet is flagged silent although its bytes hold a tone; in the other the
    // bytes are a tone but the format has no readable layout. The spectrum must stay zero either
    // way.
    loopback.format = silent ? WaveFormat{ieee, 2, 48000, 32, 0, 0} : WaveFormat{ieee, 2, 48000, 24, 0, 0};
    set_audio_wanted(*cells, true);
    loopback.step = [&](std::size_t i) {
      loopback.next_packet = sine(1000, 48000, 2, 1024);
      loopback.next_silent = silent;
      if (i == 5) cells->audio_stop = true;
    };
    run();
    for (const auto& s : loopback.published_at_wait) EXPECT_EQ(s, AudioSpectrum{});
    EXPECT_EQ(loopback.waits.back(), packets) << "still capturing, as something plays";
  }
}

TEST_F(CaptureLoop, FailuresAreLoggedOnceAndRetriedLaterEachTime) {
  using kr::core::fail;
  const std::string refused = "无法初始化音频设备枚举器: Connection refused";
  // Starts 1 to 5 are refused and the sixth gets the default format, as the queue is then empty.
  for (int i = 0; i < 5; ++i) loopback.start_answers.push_back(fail(refused));
  set_audio_wanted(*cells, true);
  int drains_failed = 0;
  loopback.step = [&](std::size_t) {
    // Once started: a capture that fails at once, then one that runs 10 s.
    if (loopback.start_answers.empty() && loopback.starts == 6 && drains_failed == 0) {
      ++drains_failed;
      // Queued during a wait, so the next drain of the running capture returns it.
      loopback.drain_answers.push_back(fail("音频设备已变更"));
    } else if (loopback.starts == 7 && drains_failed == 1) {
      ++drains_failed;
      // The run now counts as long enough for a recovery: the next failure is logged again and
      // waits 3 s, not 24 s.
      clock.advance(10s);
      loopback.drain_answers.push_back(fail("读取音频缓冲失败"));
    } else if (loopback.starts == 8) {
      cells->audio_stop = true;
    }
  };
  run();

  std::vector<std::chrono::milliseconds> standby;
  // A running capture's timed waits last one cycle or one packet bound; whatever else has a
  // timeout is a standby.
  for (const auto& w : loopback.waits)
    if (w && w != cycle && w != packets) standby.push_back(*w);
  // The five refused starts wait 3, 6, 12, 24 and 24 s, doubling up to the limit. The sixth wait
  // follows the capture that failed at once, which does not reset the series; the last follows the
  // one that ran 10 s.
  EXPECT_EQ(standby, (std::vector<std::chrono::milliseconds>{3s, 6s, 12s, 24s, 24s, 24s, 3s}));
  const std::string start =
      "[INFO] [kr_engine::platform::windows::audio] 音频回环采集已启动: 48000Hz, 2ch, 32bit, float=true";
  // Five refusals give one warning, and the failure right after the first successful start adds
  // none. Each successful start has its own line.
  EXPECT_EQ(
      audio_lines(),
      (std::vector<std::string>{
          "[WARN] [kr_engine::platform::windows::audio] 音频采集待机（" + refused + "），3 秒后重试", start, start,
          "[WARN] [kr_engine::platform::windows::audio] 音频采集待机（读取音频缓冲失败），3 秒后重试", start}));
  // Five refused starts and three successful ones.
  EXPECT_EQ(loopback.stops, 8) << "every start, failed or not, is released";
  EXPECT_FALSE(cells->audio_active);
}

TEST_F(CaptureLoop, AStandbyEndsWhenNoLongerWantedAndANewDefaultRestartsAtOnce) {
  loopback.start_answers.push_back(kr::core::fail("未检测到默认音频输出设备"));
  set_audio_wanted(*cells, true);
  loopback.step = [&](std::size_t i) {
    if (i == 0) {
      EXPECT_EQ(loopback.waits[0], std::optional(std::chrono::milliseconds(3s)));
      // The fake wait has already advanced by 3 s. Taking 2 s back leaves 1 s gone, so the retry
      // is not due and only the withdrawn request can end the standby.
      clock.advance(-2s);  // the wake-up ends the wait early ...
      set_audio_wanted(*cells, false);
    } else if (i == 1) {
      EXPECT_EQ(loopback.waits[1], forever) << "... and the standby is over";
      set_audio_wanted(*cells, true);
      // Read by the first drain of the second start. The third start follows without a wait
      // between them, so wait 2 already belongs to the new device.
      loopback.drain_answers.push_back(AudioLoopback::Drained::default_changed);
    } else {
      cells->audio_stop = true;
    }
  };
  run();
  EXPECT_EQ(loopback.starts, 3) << "the failed one, then one on each default output";
  ASSERT_EQ(loopback.waits.size(), 3u);
  EXPECT_EQ(loopback.waits[2], packets);
  EXPECT_EQ(audio_lines().size(), 3u) << "the standby line and two start lines";
}

TEST(AudioWanted, ThePolicysFlagReachesTheCaptureThreadWithAWakeUpOnEachChange) {
  EngineState state = init_engine_state("1.0.0", std::nullopt);
  ASSERT_TRUE(state.audio);
  for (const bool wanted : {true, true, false, false, true}) {
    // Read before the update, since the old value decides whether a wake-up is due.
    const bool changed = wanted != state.audio->audio_wanted.load();
    state.audio_wanted->store(wanted);
    update_audio_wanted(state);
    EXPECT_EQ(state.audio->audio_wanted.load(), wanted);
    // Taking the wake-up leaves none for the next pass. The repeated values in the list show that
    // an unchanged flag sends none.
    EXPECT_EQ(state.audio->wake->consume(), changed);
  }
}

// A loopback whose waits sleep on the cells' wake-up, as the real one does.
class SleepingLoopback final : public AudioLoopback {
 public:
  explicit SleepingLoopback(std::shared_ptr<kr::core::platform::Waker> wake) : wake_(std::move(wake)) {}
  kr::core::Result<WaveFormat> start() override { return WaveFormat{ieee, 1, 48000, 32, 0, 0}; }
  // With no packets and nothing playing the spectrum stays at zero, so the loop soon sleeps
  // without a limit.
  kr::core::Result<Drained> drain(platform::LoopbackPackets&) override { return Drained::ok; }
  bool playing() const override { return false; }
  void stop() override {}
  // An hour stands in for no limit: a missed wake-up would hold the test up visibly.
  void wait(std::optional<std::chrono::milliseconds> timeout) override { wake_->wait(timeout.value_or(1h)); }

 private:
  std::shared_ptr<kr::core::platform::Waker> wake_;
};

TEST(AudioCaptureThread, StopsFromAnEndlessWait) {
  auto cells = make_audio_cells();
  for (const bool wanted : {false, true}) {
    SCOPED_TRACE(wanted ? "resting while capturing" : "idle");
    // The cells are used again, and the previous stop left this flag set, which would end a new
    // thread at once.
    cells->audio_stop = false;
    set_audio_wanted(*cells, wanted);
    auto thread = AudioCaptureThread::start(cells, std::make_unique<SleepingLoopback>(cells->wake));
    ASSERT_TRUE(thread);
    if (wanted) {
      // Without this, stop() could arrive before the capture has started and the resting case
      // would not be exercised.
      ASSERT_TRUE(kr::testing::wait_until([&] { return cells->audio_active.load(); }, 10s));
    }
    thread->stop();  // returns: the wake-up ended the wait
    EXPECT_TRUE(cells->audio_stop);
    EXPECT_FALSE(cells->audio_active);
  }
}

}  // namespace
}  // namespace kr::engine
