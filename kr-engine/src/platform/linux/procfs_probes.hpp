#pragma once
// The process table, the processor counters and the memory figures of the
// proc file system.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "kr/engine/platform/policy_system.hpp"

namespace kr::engine::linux_proc {

// Every process under `proc`: its program name (the file the process runs,
// else its first argument, else its short name), normalised, and its parent.
ProcessSnapshot read_process_snapshot(const std::filesystem::path& proc = "/proc");
// How many times this process walked a process table (for the tests and the
// benchmark: the policy must not walk one it does not need).
std::uint64_t process_table_walks();

// The file a process runs; none for id 0 or when it cannot be read.
std::optional<std::string> read_process_image_path(std::uint32_t pid);

// The system's counters from the "cpu" line of /proc/stat, in clock ticks:
// idle and I/O wait as idle; the kernel's share including the idle time;
// user and nice time as user.
std::optional<CpuTimes> read_system_times(const std::filesystem::path& proc = "/proc");
// This process's user and system time in clock ticks; 0 when unreadable.
std::uint64_t read_own_process_time();
// The share of memory in use (total less available), 0 when unreadable.
std::uint32_t read_memory_load(const std::filesystem::path& proc = "/proc");

}  // namespace kr::engine::linux_proc
