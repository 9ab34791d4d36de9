#pragma once
// The machine's CPU time and memory counters.
#include <cstdint>
#include <optional>

namespace kr::engine {

// CPU time since boot over all processors, in 100 ns units: idle time, and
// all time (busy and idle together).
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t total = 0;
};

std::optional<CpuTimes> read_cpu_times();
// Physical memory in use, in percent of all (0 to 100).
std::optional<std::uint32_t> read_memory_load_percent();

}  // namespace kr::engine
