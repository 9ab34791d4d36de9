// /proc/stat's first line sums every processor's time in clock ticks;
// /proc/meminfo's MemAvailable is what programs could still get.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kr/engine/platform/system_counters.hpp"

namespace kr::engine {

std::optional<CpuTimes> read_cpu_times() {
  std::ifstream stat("/proc/stat");
  std::string label;
  if (!(stat >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal (guest time is inside user).
  std::uint64_t field[8] = {};
  for (auto& f : field) {
    if (!(stat >> f)) return std::nullopt;
  }
  const long ticks = ::sysconf(_SC_CLK_TCK);
  if (ticks <= 0) return std::nullopt;
  const std::uint64_t unit = 10'000'000ull / static_cast<std::uint64_t>(ticks);  // 100 ns per tick
  std::uint64_t total = 0;
  for (auto f : field) total += f;
  return CpuTimes{(field[3] + field[4]) * unit, total * unit};
}

std::optional<std::uint32_t> read_memory_load_percent() {
  std::ifstream meminfo("/proc/meminfo");
  std::string line;
  std::uint64_t total = 0;
  std::uint64_t available = 0;
  bool have_available = false;
  while (std::getline(meminfo, line)) {
    std::istringstream in(line);
    std::string key;
    std::uint64_t kib = 0;
    if (!(in >> key >> kib)) continue;
    if (key == "MemTotal:") total = kib;
    if (key == "MemAvailable:") {
      available = kib;
      have_available = true;
    }
  }
  if (total == 0 || !have_available || available > total) return std::nullopt;
  return static_cast<std::uint32_t>((total - available) * 100 / total);
}

}  // namespace kr::engine
