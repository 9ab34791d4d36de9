#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

namespace kr::testing {

// What the kernel counted for a thread or a whole process so far.
struct Usage {
  double cpu_ms = 0;  // user and system time
  long switches = 0;  // voluntary context switches: one per wake-up from sleep
};

// One thread: `task` is its /proc/<pid>/task/<tid> folder.
Usage task_usage(const std::filesystem::path& task);
// Every thread of a process, summed.
Usage process_usage(int pid);
// The /proc/self/task/<tid> folder of this process's thread named `name`.
std::optional<std::filesystem::path> own_thread_named(std::string_view name);

}  // namespace kr::testing
