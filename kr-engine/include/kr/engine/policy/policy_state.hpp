#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "kr/core/model/error.hpp"

namespace kr::engine {

// What the pause policy does with a video player. The player keeps its own
// state; the policy records what it asked for in the player's flags.
class PolicyPlayer {
 public:
  virtual ~PolicyPlayer() = default;
  virtual kr::core::Result<void> pause() = 0;
  virtual kr::core::Result<void> play() = 0;
  virtual kr::core::Result<void> set_muted(bool muted) = 0;
};

// The previous processor reading: the system's counters and this process's
// own time, in the system's clock ticks.
struct CpuSample {
  std::uint64_t idle = 0, kernel = 0, user = 0, own = 0;
};

// The pause policy's memory between passes.
struct PausePolicyState {
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  std::optional<time_point> other_audio_last_heard;
  duration other_audio_hold = std::chrono::seconds(3);
  std::optional<CpuSample> cpu_sample;
  bool cpu_high = false;
  std::optional<time_point> cpu_condition_since;
  duration cpu_enter_delay = std::chrono::seconds(8);
  duration cpu_leave_delay = std::chrono::seconds(15);
  float cpu_margin = 15.0f;
  bool policy_muted = false;
};

}  // namespace kr::engine
