#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kr/engine/desktop/monitors.hpp"
#include "kr/engine/platform/policy_system.hpp"

namespace kr::engine {

// The desktop's own windows and the engine's: never a reason to pause.
// Exact, case-sensitive names.
bool is_shell_or_own_window_class(std::string_view class_name);

// A window that can hide the wallpaper: visible, not minimised, on the
// current desktop and not the shell's or ours.
bool window_counts(const WindowFacts& window);

// The monitor that holds most of `rect`; none when it touches no monitor.
std::optional<std::string> monitor_of_rect(const ScreenRect& rect, const std::vector<MonitorInfo>& monitors);

// The ids of the monitors that hold a counting, maximised window.
std::set<std::string> collect_maximized_monitors(const std::vector<WindowFacts>& windows,
                                                 const std::vector<MonitorInfo>& monitors);

// True when some id belongs to another program than ours: neither this
// process nor one whose program, or one of its nearest seven ancestors'
// programs, has `own_name`.
bool other_process_playing(const std::vector<std::uint32_t>& ids, const ProcessSnapshot& snapshot,
                           std::string_view own_name, std::uint32_t current_process_id);

// The normalised name of the program file at `path` (its last component).
std::string program_name_of_path(std::string_view path);

// One entry of the running-applications list.
struct RunningApp {
  std::string exe;    // the program file name as it is on disk
  std::string title;  // at most 80 characters
  bool operator==(const RunningApp&) const = default;
};

// The running-applications list as it is collected, one window at a time.
struct RunningAppCollector {
  std::vector<RunningApp> apps;
  std::string own_name;
  std::set<std::string> seen;
};

// Adds the window's program when it is a visible, unowned, titled window of
// a program not yet listed (the first window of a program wins).
void collect_app_window_proc(const WindowFacts& window, RunningAppCollector& collector, PolicySystem& system);

// The machine's load in percent. One reading is kept per meter (a process
// keeps one), so the processor share is that since the previous call.
struct SystemLoad {
  std::uint32_t cpu_percent = 0;
  std::uint32_t memory_percent = 0;
  bool operator==(const SystemLoad&) const = default;
};

class SystemLoadMeter {
 public:
  // `times`: the system's counters (none when unreadable); `memory_percent`:
  // the share of memory in use. Counter steps below `min_step` keep the last
  // value (too little time passed to say).
  SystemLoad system_load(std::optional<CpuTimes> times, std::uint32_t memory_percent, std::uint64_t min_step);

 private:
  struct Sample {
    std::uint64_t total = 0, idle = 0;
    std::uint32_t cpu = 0;
  };
  std::mutex mutex_;
  std::optional<Sample> previous_;
};

// The running executable's normalised program name; empty when unreadable.
std::string own_process_name();

// The machine's load since this process's previous call (CPU 0 on the
// first), through one process-wide meter.
SystemLoad system_load();

}  // namespace kr::engine
