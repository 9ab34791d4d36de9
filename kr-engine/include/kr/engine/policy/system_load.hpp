#pragma once
// CPU and memory load as the overlay's stats line and the UI's system_stats
// report them.
#include <cstdint>
#include <mutex>
#include <optional>

#include "kr/engine/platform/system_counters.hpp"

namespace kr::engine {

struct SystemLoad {
  std::uint32_t cpu_percent = 0;
  std::uint32_t mem_percent = 0;
};

// The CPU share between one sample and the next. The first sample gives 0;
// a sample less than about 1 ms of CPU time after the previous one repeats
// the previous figure.
class CpuLoadSampler {
 public:
  // Without times (the counters failed) the answer is 0 and nothing is kept.
  std::uint32_t next(const std::optional<CpuTimes>& times);

 private:
  std::mutex mutex_;
  std::optional<CpuTimes> previous_;
  std::uint32_t previous_percent_ = 0;
};

// The machine's load, with one sampler for the whole process.
SystemLoad system_load();

}  // namespace kr::engine
