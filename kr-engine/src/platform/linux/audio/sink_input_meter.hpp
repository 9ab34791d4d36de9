#pragma once
// Other programs' playing streams on the sound server (PulseAudio, or
// PipeWire's pulse server): each sink input with its process id, whether it
// is corked, and the peak its own peak-detect monitor stream measured.
#include <memory>
#include <vector>

#include "kr/core/model/error.hpp"
#include "kr/engine/platform/policy_system.hpp"

namespace kr::engine::linux_audio {

class SinkInputMeter {
 public:
  SinkInputMeter();
  ~SinkInputMeter();
  SinkInputMeter(const SinkInputMeter&) = delete;
  SinkInputMeter& operator=(const SinkInputMeter&) = delete;

  // The sink inputs now, each with the loudest sample its monitor stream
  // read since the previous scan (0 for one first seen now). Connects on
  // first use; a failure drops the connection, and the next scan connects
  // again.
  kr::core::Result<std::vector<AudioSession>> scan();
  // Ends the peak streams (each wakes the event thread many times a
  // second); the next scan starts them again.
  void rest();

 private:
  struct Connection;
  std::unique_ptr<Connection> connection_;
};

}  // namespace kr::engine::linux_audio
