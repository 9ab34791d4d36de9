// Other programs' sound on a private PulseAudio: a tone played by another
// program is heard and mutes the wallpaper; our own child's tone and a
// silent stream do not.
#include "platform/linux/audio/sink_input_meter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "kr/engine/policy/pause_policy.hpp"
#include "kr/engine/policy/probes.hpp"
#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"
#include "platform/linux/policy_system_linux.hpp"
#include "platform/linux/procfs_probes.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A sound server of this test's own with one null sink, on a socket in a
// private folder.
struct PrivatePulse {
  PrivatePulse()
      : address("unix:" + (fs::path(dir.path()) / "native").string()),
        server({"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit",
                "--load=module-native-protocol-unix socket=" + (fs::path(dir.path()) / "native").string(),
                "--load=module-null-sink sink_name=out"},
               {{"HOME", dir.path()}, {"XDG_RUNTIME_DIR", dir.path()}, {"PULSE_RUNTIME_PATH", dir.path() + "/rt"}}) {
    ok = kr::testing::wait_until(
        [&] {
          return kr::testing::run_program({"pactl", "info"}, {{"PULSE_SERVER", address}}).exit_code == 0;
        },
        20s, 50ms);
  }
  kr::testing::TempDir dir;
  std::string address;
  kr::testing::ChildProgram server;
  bool ok = false;
};

// Twenty seconds of a 440 Hz tone at `amplitude` (0 for silence), mono
// 16-bit PCM.
void write_tone(const fs::path& path, double amplitude) {
  constexpr std::uint32_t rate = 44100, samples = rate * 20;
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(36 + samples * 2);
  out.write("WAVEfmt ", 8);
  u32(16), u16(1), u16(1), u32(rate), u32(rate * 2), u16(2), u16(16);
  out.write("data", 4);
  u32(samples * 2);
  for (std::uint32_t i = 0; i < samples; ++i) {
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(amplitude * 32767 * std::sin(i * 2 * M_PI * 440 / rate))));
  }
}

struct SinkInputMeterFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(pulse.ok) << pulse.server.err();
    ::setenv("PULSE_SERVER", pulse.address.c_str(), 1);
    write_tone(tone, 0.5);
    write_tone(silence, 0);
  }
  void TearDown() override { ::unsetenv("PULSE_SERVER"); }
  // The loudest peak `pid` reached over scans until it passes `above`;
  // none when it never did within the wait.
  std::optional<float> peak_of(std::uint32_t pid, float above, std::chrono::milliseconds wait = 20s) {
    float best = -1;
    kr::testing::wait_until(
        [&] {
          auto sessions = meter.scan();
          if (!sessions) return false;
          for (const AudioSession& s : *sessions) {
            if (s.process_id == pid && s.active) best = std::max(best, s.peak);
          }
          return best > above;
        },
        wait, 100ms);
    if (best < 0) return std::nullopt;
    return best;
  }
  // Starts `wav` in a program whose shell leaves at once, so that it is no
  // child of ours; its process id.
  std::uint32_t play_elsewhere(const fs::path& wav) {
    const fs::path pid_file = fs::path(work.path()) / (wav.stem().string() + ".pid");
    // The player stays in the shell's process group, which goes with the test.
    others.push_back(std::make_unique<kr::testing::ChildProgram>(
        std::vector<std::string>{"sh", "-c", "paplay '" + wav.string() + "' & echo $! > '" + pid_file.string() + "'"},
        kr::testing::Env{{"PULSE_SERVER", pulse.address}}));
    std::string text;
    kr::testing::wait_until(
        [&] {
          text = kr::testing::slurp(pid_file.string());
          return !text.empty() && text.back() == '\n';
        },
        20s);
    return text.empty() ? 0 : static_cast<std::uint32_t>(std::stoul(text));
  }

  PrivatePulse pulse;
  kr::testing::TempDir work;
  fs::path tone = fs::path(work.path()) / "tone.wav", silence = fs::path(work.path()) / "silence.wav";
  linux_audio::SinkInputMeter meter;
  std::vector<std::unique_ptr<kr::testing::ChildProgram>> others;
};

TEST_F(SinkInputMeterFixture, HearsAnotherProgramButNotOurOwnChild) {
  auto none = meter.scan();
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());

  EngineState state;
  kr::core::own_config(state.config).settings.mute_when_other_audio = true;
  state.own_process_name = own_process_name();
  VideoPlayer player;
  player.sound_on = true;
  state.players.emplace_back("v", std::move(player));
  // A playing video on one monitor: a player shown nowhere rests and is not listened over.
  state.monitors = {{"A", "A", 0, 0, 640, 360}};
  Surface surface;
  surface.monitor = state.monitors[0];
  surface.content.kind = SurfaceContent::Kind::Video;
  surface.content.player_key = "v";
  state.surfaces.push_back(std::move(surface));
  linux_policy::LinuxPolicySystem system{nullptr, nullptr};
  const auto passes_mute = [&](int passes) {
    for (int i = 0; i < passes; ++i) {
      evaluate_pause_policy(state, system, std::chrono::steady_clock::now());
      if (state.policy.policy_muted) return true;
      std::this_thread::sleep_for(200ms);  // the meters need a moment of sound between scans
    }
    return false;
  };

  kr::testing::ChildProgram own({"paplay", tone.string()}, {{"PULSE_SERVER", pulse.address}});
  const auto own_pid = static_cast<std::uint32_t>(own.pid());
  ASSERT_TRUE(peak_of(own_pid, 0.1f)) << "our child's tone was never measured";
  // The peak stream is a recording stream of the server's; resting ends it.
  const auto recording_streams = [&] {
    const auto listed =
        kr::testing::run_program({"pactl", "list", "short", "source-outputs"}, {{"PULSE_SERVER", pulse.address}});
    return std::count(listed.out.begin(), listed.out.end(), '\n');
  };
  EXPECT_EQ(recording_streams(), 1);
  meter.rest();
  EXPECT_TRUE(kr::testing::wait_until([&] { return recording_streams() == 0; }, 20s));
  const ProcessSnapshot snapshot = linux_proc::read_process_snapshot();
  EXPECT_FALSE(other_process_playing({own_pid}, snapshot, own_process_name(), static_cast<std::uint32_t>(::getpid())));
  EXPECT_FALSE(passes_mute(8)) << "our own child muted the wallpaper";

  // Silence from another program is no sound.
  const std::uint32_t quiet_pid = play_elsewhere(silence);
  ASSERT_NE(quiet_pid, 0u);
  const auto quiet_peak = peak_of(quiet_pid, 0.01f, 3s);
  ASSERT_TRUE(quiet_peak) << "the silent stream was never listed";
  EXPECT_LE(*quiet_peak, 0.01f);

  const std::uint32_t other_pid = play_elsewhere(tone);
  ASSERT_NE(other_pid, 0u);
  const auto other_peak = peak_of(other_pid, 0.1f);
  ASSERT_TRUE(other_peak);
  EXPECT_GT(*other_peak, 0.3f);
  EXPECT_LT(*other_peak, 0.7f) << "a tone at half scale";
  EXPECT_TRUE(other_process_playing({other_pid}, linux_proc::read_process_snapshot(), own_process_name(),
                                    static_cast<std::uint32_t>(::getpid())));
  EXPECT_TRUE(passes_mute(100)) << "another program's tone never muted the wallpaper";
}

TEST(SinkInputMeter, ANoServerScanFailsAndTheNextOneTriesAgain) {
  kr::testing::TempDir dir;
  ::setenv("PULSE_SERVER", ("unix:" + dir.path() + "/none").c_str(), 1);
  linux_audio::SinkInputMeter meter;
  const auto first = meter.scan();
  EXPECT_FALSE(first);
  auto pulse = std::make_unique<PrivatePulse>();
  ASSERT_TRUE(pulse->ok);
  ::setenv("PULSE_SERVER", pulse->address.c_str(), 1);
  EXPECT_TRUE(meter.scan());
  // The server goes: scans fail until one answers again.
  pulse.reset();
  EXPECT_TRUE(kr::testing::wait_until([&] { return !meter.scan(); }, 20s));
  pulse = std::make_unique<PrivatePulse>();
  ASSERT_TRUE(pulse->ok);
  ::setenv("PULSE_SERVER", pulse->address.c_str(), 1);
  EXPECT_TRUE(meter.scan());
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace kr::engine
