#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "kr/testing/child_program.hpp"

namespace kr::testing {

// A private sound server (PulseAudio's daemon, in the foreground) with one
// null sink "kr_null" at 48 kHz as its default, its socket, runtime and
// state folders in `folder`; stopped when the object goes away. A second
// server on the same folder takes over the same address.
class SoundServer {
 public:
  explicit SoundServer(const std::filesystem::path& folder);
  // False when the server did not answer within 20 s (err() says why).
  bool ok() const { return ok_; }
  std::string err() const { return daemon_.err(); }
  // The address clients are given in PULSE_SERVER: "unix:{folder}/native".
  const std::string& address() const { return address_; }
  // The environment for the server's own tools (paplay, pactl).
  Env client_env() const;
  // Runs pactl against this server; its exit code.
  int pactl(const std::vector<std::string>& args) const;

 private:
  std::string address_;
  ChildProgram daemon_;
  bool ok_ = false;
};

// Writes a WAV file, 16-bit stereo at 48 kHz, `seconds` long: both channels
// of frame i are sample(i) (-1 to 1, clipped).
void write_wav(const std::filesystem::path& file, double seconds, const std::function<double(std::uint32_t)>& sample);
// A sine of `hz` at `amplitude` (0-1).
void write_tone_wav(const std::filesystem::path& file, double hz, double amplitude, double seconds);

}  // namespace kr::testing
