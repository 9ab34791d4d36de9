/*
 * Reports memory and CPU load as percentages capped at 100, the CPU part from the difference
 * between two successive readings kept in one shared sampler.
 */
#include "kr/engine/policy/system_load.hpp"

#include <algorithm>

namespace kr::engine {

std::uint32_t CpuLoadSampler::next(const std::optional<CpuTimes>& times) {
  if (!times) return 0;
  std::lock_guard lock(mutex_);
  std::uint32_t percent = 0;
  if (previous_) {
    const std::uint64_t d_total = times->total > previous_->total ? times->total - previous_->total : 0;
    // A total that stood still or ran backwards counts as 0 and also repeats the last percentage,
    // so the division below never sees zero.
    if (d_total < 10001) {
      percent = previous_percent_;
    } else {
      const std::uint64_t d_idle = times->idle > previous_->idle ? times->idle - previous_->idle : 0;
      const std::uint64_t busy = d_total > d_idle ? d_total - d_idle : 0;
      // d_total 20000 with d_idle 15000 leaves 5000 busy, giving 25.
      percent = static_cast<std::uint32_t>(std::min<std::uint64_t>(busy * 100 / d_total, 100));
    }
  }
  previous_ = times;
  previous_percent_ = percent;
  return percent;
}

SystemLoad system_load() {
  static CpuLoadSampler sampler;
  SystemLoad load;
  load.mem_percent = std::min<std::uint32_t>(read_memory_load_percent().value_or(0), 100);
  load.cpu_percent = sampler.next(read_cpu_times());
  return load;
}

}  // namespace kr::engine
