/*
 * Starts a private PulseAudio daemon with one null sink, and writes WAV files to play on it. The
 * daemon's socket, home and state all lie in the folder given, and client_env() points clients at
 * that socket. The constructor returns once pactl gets an answer, the daemon has exited or 20 s
 * have passed, and ok_ tells whether it is usable.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "kr/testing/sound_server.hpp"
#include "kr/testing/wait.hpp"

namespace kr::testing {

namespace {

namespace fs = std::filesystem;

// Everything the daemon reads or writes stays in the folder; no display and
// no session bus are reached.
Env server_env(const fs::path& folder) {
  fs::create_directories(folder / "run");
  // `replace` sets exactly these rights, whatever the umask left for group and others.
  fs::permissions(folder / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(folder / "home");
  // The empty DISPLAY removes the variable, as spawn_program() unsets empty ones. The bus address
  // needs a value, since without one a client may look for a bus by itself.
  return {{"HOME", (folder / "home").string()},
          {"XDG_RUNTIME_DIR", (folder / "run").string()},
          {"XDG_CONFIG_HOME", (folder / "config").string()},
          {"PULSE_RUNTIME_PATH", (folder / "run" / "pulse").string()},
          {"PULSE_STATE_PATH", (folder / "state").string()},
          {"DISPLAY", ""},
          {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
}

// "-n" skips the default script, so the two modules named here are what gets loaded. The idle time
// of -1 keeps the daemon up without clients.
std::vector<std::string> server_argv(const fs::path& folder) {
  return {"pulseaudio",
          "-n",
          "--daemonize=no",
          "--exit-idle-time=-1",
          "--use-pid-file=no",
          "--realtime=no",
          "--high-priority=no",
          "--log-target=stderr",
          "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (folder / "native").string(),
          "--load=module-null-sink sink_name=kr_null rate=48000"};
}

}  // namespace

SoundServer::SoundServer(const fs::path& folder)
    : address_("unix:" + (folder / "native").string()), daemon_(server_argv(folder), server_env(folder)) {
  ok_ = wait_until(
      [&] {
        // An early exit ends the wait at once instead of using up the 20 s; the check after the
        // wait then turns it into a failure.
        if (daemon_.wait_exit(std::chrono::milliseconds(0))) return true;
        // The socket file alone does not prove that the daemon answers, so pactl asks it.
        return fs::exists(folder / "native") && pactl({"info"}) == 0;
      },
      std::chrono::seconds(20), std::chrono::milliseconds(50));
  ok_ = ok_ && !daemon_.wait_exit(std::chrono::milliseconds(0));
}

Env SoundServer::client_env() const { return {{"PULSE_SERVER", address_}, {"DISPLAY", ""}}; }

int SoundServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{"pactl"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_program(argv, client_env()).exit_code;
}

// Writes 16-bit stereo PCM at 48000 Hz. `sample` gets the frame number and returns a level from -1
// to 1.
void write_wav(const fs::path& file, double seconds, const std::function<double(std::uint32_t)>& sample) {
  constexpr std::uint32_t rate = 48000;
  constexpr std::uint16_t channels = 2;
  // Part frames are dropped. 0.5 s gives 24000 frames and, at 4 bytes each, 96000 data bytes.
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  const std::uint32_t data_bytes = frames * channels * 2;
  std::ofstream out(file, std::ios::binary);
  // Numbers go out in the machine's byte order, which must be little-endian, as RIFF demands.
  const auto u32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size leaves out its own first 8 bytes: 44 header bytes less 8 make 36.
  u32(36 + data_bytes);
  out.write("WAVEfmt ", 8);
  // The format chunk is 16 bytes long, and the 1 after it means plain PCM.
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  out.write("data", 4);
  u32(data_bytes);
  std::vector<std::int16_t> block;
  block.reserve(static_cast<std::size_t>(frames) * channels);
  for (std::uint32_t i = 0; i < frames; ++i) {
    // Clamping comes first because a level such as 1.5 would not fit 16 bits. 1.0 becomes 32767
    // and -1.0 becomes -32767.
    const auto s = static_cast<std::int16_t>(std::lround(std::clamp(sample(i), -1.0, 1.0) * 32767));
    block.push_back(s);
    block.push_back(s);
  }
  out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 2));
}

void write_tone_wav(const fs::path& file, double hz, double amplitude, double seconds) {
  // 48000 must match the rate in write_wav(), or the pitch shifts. At 480 Hz a period takes 100
  // frames.
  write_wav(file, seconds, [=](std::uint32_t i) { return amplitude * std::sin(2 * M_PI * hz * i / 48000.0); });
}

}  // namespace kr::testing
