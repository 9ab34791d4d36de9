// The capture thread on a real sound server: a private one with a null
// sink, tones played into it with the server's own player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "kr/engine/audio/audio.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/sound_server.hpp"
#include "kr/testing/wait.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kr::testing::wait_until;

constexpr auto deadline = 30s;  // generous: the machine may be busy

// The band a tone of `hz` falls in (20 Hz up to 16 kHz for rates from 33.4 kHz).
std::size_t band_of(double hz) { return static_cast<std::size_t>(16 * std::log(hz / 20) / std::log(16000.0 / 20)); }

// Equal bands resolve to the lowest index, so an all-zero spectrum gives band 0. That is why
// hears() also asks for a high peak and does not trust the index alone.
std::size_t loudest(const AudioSpectrum& s) {
  return static_cast<std::size_t>(std::max_element(s.bands.begin(), s.bands.end()) - s.bands.begin());
}

// Matches anywhere in a line, so a short prefix counts a message whatever follows it, while a
// longer text pins the exact variant. The tests use both on the same message.
std::size_t count_lines(const std::string& part) {
  const auto lines = test::LogCapture::instance().lines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// SetUp brings up the server and the tone files but leaves capture off, so a test can rearrange
// the sinks before it calls start_capture(). From then on the capture thread writes into the
// shared cells, and the helpers poll those until the wanted state shows or the deadline passes.
class RealLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log capture is one instance for the whole process, so lines of an earlier test would
    // spoil the exact counts below.
    test::LogCapture::instance().clear();
    kr::testing::write_tone_wav(tone_1k, 1000, 0.5, 30);
    kr::testing::write_tone_wav(tone_100, 100, 0.5, 30);
    server = std::make_unique<kr::testing::SoundServer>(server_dir);
    ASSERT_TRUE(server->ok()) << server->err();
    // Capture runs inside this process and finds the server through this variable, so it must be
    // set before start_capture(). The players get their environment from client_env() instead.
    setenv("PULSE_SERVER", server->address().c_str(), 1);
  }
  // A failed ASSERT leaves only this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop
  // the test as well.
  void start_capture() {
    auto t = AudioCaptureThread::start(cells, platform::make_audio_loopback(cells->wake));
    ASSERT_TRUE(t);
    thread = std::move(*t);
    // The started thread does not count as active until audio is wanted; waiting for audio_active
    // lets callers check the start line in the log at once.
    set_audio_wanted(*cells, true);
    ASSERT_TRUE(wait_until([&] { return cells->audio_active.load(); }, deadline));
  }
  // The caller owns the player. The tests hold it in an inner scope, so that leaving the scope
  // ends the tone.
  std::unique_ptr<kr::testing::ChildProgram> play(const fs::path& file) {
    return std::make_unique<kr::testing::ChildProgram>(std::vector<std::string>{"paplay", file.string()},
                                                       server->client_env());
  }
  bool hears(double hz) {
    return wait_until(
        [&] {
          // One snapshot serves both checks, so the loudest band and the peak belong to the same
          // moment. For 1000 Hz band_of gives 16 * ln 50 / ln 800 = 9.36, so band 9 must lead.
          const AudioSpectrum s = read_audio_spectrum(*cells);
          return loudest(s) == band_of(hz) && s.peak > 0.6f;
        },
        deadline);
  }
  bool silent() {
    // Compares with a default spectrum exactly: a decay that only came near 0 would never pass.
    return wait_until([&] { return read_audio_spectrum(*cells) == AudioSpectrum{}; }, deadline);
  }

  kr::testing::TempDir dir;
  fs::path server_dir = fs::path(dir.path()) / "sound";
  fs::path tone_1k = fs::path(dir.path()) / "1k.wav";
  fs::path tone_100 = fs::path(dir.path()) / "100.wav";
  std::unique_ptr<kr::testing::SoundServer> server;
  std::shared_ptr<AudioCells> cells = make_audio_cells();
  // Declared last: stopped before the server and the players go.
  AudioCaptureThread thread;
};

TEST_F(RealLoopback, HearsWhatPlaysFallsSilentAfterItAndResumesAfterTheServerRestarts) {
  ASSERT_NO_FATAL_FAILURE(start_capture());
  EXPECT_EQ(count_lines("音频回环采集已启动: 48000Hz, 2ch, 16bit, float=false"), 1u);
  bool named = false;
  // Lists the threads of this process; comm holds a thread's name with a newline after it, hence
  // the newline in the compared text.
  for (const auto& task : fs::directory_iterator("/proc/self/task"))
    named = named || kr::testing::slurp((task.path() / "comm").string()) == "kr-audio-loopba\n";
  EXPECT_TRUE(named) << "the thread's name, cut to the 15 characters a name may have";
  EXPECT_EQ(read_audio_spectrum(*cells), AudioSpectrum{}) << "nothing plays yet";

  {
    auto player = play(tone_1k);
    ASSERT_TRUE(hears(1000));
    // The tone's onset reaches every band for a moment; the steady tone has no bass.
    AudioSpectrum s;
    EXPECT_TRUE(wait_until(
        [&] {
          // Stored in the outer variable so that a failure can print the last bass value seen.
          s = read_audio_spectrum(*cells);
          return loudest(s) == band_of(1000) && s.bass < 0.02f;
        },
        deadline))
        << "bass " << s.bass;
  }
  ASSERT_TRUE(silent()) << "the bands decay to 0 once the tone has stopped";
  EXPECT_TRUE(cells->audio_active) << "still capturing, standing by";
  {
    auto player = play(tone_100);
    ASSERT_TRUE(wait_until(
        [&] {
          const AudioSpectrum s = read_audio_spectrum(*cells);
          // 100 Hz falls at 3.85, so in band 3; one band higher is accepted too, as the tone lies
          // close to that edge.
          return s.bass > 0.6f && loudest(s) <= band_of(100) + 1;
        },
        deadline));
  }
  ASSERT_TRUE(silent());

  // The server goes away: one line, then capture resumes on the new server.
  server.reset();
  // The loss must be seen before a new server starts, or the later wait for audio_active could
  // pass on the old capture.
  ASSERT_TRUE(wait_until([&] { return !cells->audio_active.load(); }, deadline));
  // Uses the same folder again, and PULSE_SERVER is not set anew: the running capture has to find
  // the new server at the old place.
  server = std::make_unique<kr::testing::SoundServer>(server_dir);
  ASSERT_TRUE(server->ok()) << server->err();
  ASSERT_TRUE(wait_until([&] { return cells->audio_active.load(); }, deadline));
  {
    auto player = play(tone_1k);
    EXPECT_TRUE(hears(1000));
  }
  // The prefix and the full text each occur once, so there was one standby line and it had this
  // reason. The start line occurs twice, before and after the restart.
  EXPECT_EQ(count_lines("音频采集待机（"), 1u);
  EXPECT_EQ(count_lines("音频采集待机（音频设备已变更），3 秒后重试"), 1u);
  EXPECT_EQ(count_lines("音频回环采集已启动: "), 2u);

  // No longer wanted: zeros at once, nothing captured.
  set_audio_wanted(*cells, false);
  ASSERT_TRUE(wait_until([&] { return !cells->audio_active.load(); }, deadline));
  // Read without waiting: the zeros must already be in place when audio_active turns false.
  EXPECT_EQ(read_audio_spectrum(*cells), AudioSpectrum{});
}

TEST_F(RealLoopback, FollowsTheDefaultSink) {
  // Rate, channels and sample format all differ from those the first test sees at start, so the
  // start line tells which sink is being captured.
  ASSERT_EQ(server->pactl({"load-module", "module-null-sink", "sink_name=kr_other", "format=float32le", "channels=1",
                           "rate=44100"}),
            0);
  ASSERT_NO_FATAL_FAILURE(start_capture());
  // Changed only after capture is running, so the test covers the switch and not just the choice
  // made at start.
  ASSERT_EQ(server->pactl({"set-default-sink", "kr_other"}), 0);
  ASSERT_TRUE(
      wait_until([&] { return count_lines("音频回环采集已启动: 44100Hz, 1ch, 32bit, float=true") == 1; }, deadline));
  auto player = play(tone_1k);
  EXPECT_TRUE(hears(1000));
  EXPECT_EQ(count_lines("音频采集待机（"), 0u) << "a new default is no failure";
}

TEST(NoSoundServer, GivesZerosAndOneLine) {
  test::LogCapture::instance().clear();
  kr::testing::TempDir dir;
  // The folder is new and empty, so nothing listens at this path and connecting is refused.
  setenv("PULSE_SERVER", ("unix:" + dir.path() + "/none").c_str(), 1);
  auto cells = make_audio_cells();
  auto thread = AudioCaptureThread::start(cells, platform::make_audio_loopback(cells->wake));
  ASSERT_TRUE(thread);
  set_audio_wanted(*cells, true);
  ASSERT_TRUE(wait_until([&] { return count_lines("音频采集待机（") > 0; }, deadline));
  // Compares the whole log, so an extra line of any kind fails the test, not just a second standby
  // line.
  EXPECT_EQ(test::LogCapture::instance().lines(),
            std::vector<std::string>{"[WARN] [kr_engine::platform::windows::audio] "
                                     "音频采集待机（无法初始化音频设备枚举器: Connection refused），3 秒后重试"});
  EXPECT_FALSE(cells->audio_active);
  EXPECT_EQ(read_audio_spectrum(*cells), AudioSpectrum{});
  thread->stop();
}

}  // namespace
}  // namespace kr::engine
