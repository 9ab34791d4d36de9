/*
 * Answers the pause policy's questions about processor time, power and processes by handing each
 * to the /proc and power-supply readers with their default paths. These methods store nothing in
 * the object, so each call reads the system afresh.
 */
#include "platform/linux/policy_system_linux.hpp"

#include <unistd.h>

#include "platform/linux/power_supply.hpp"
#include "platform/linux/procfs_probes.hpp"

namespace kr::engine::linux_policy {

std::optional<CpuTimes> LinuxPolicySystem::system_times() { return linux_proc::read_system_times(); }
std::uint64_t LinuxPolicySystem::own_process_time() { return linux_proc::read_own_process_time(); }
PowerStatus LinuxPolicySystem::power_status() { return linux_power::read_power_status(); }
// Costlier than its neighbours: it reads files of each process.
ProcessSnapshot LinuxPolicySystem::process_snapshot() { return linux_proc::read_process_snapshot(); }
std::optional<std::string> LinuxPolicySystem::process_image_path(std::uint32_t process_id) {
  return linux_proc::read_process_image_path(process_id);
}
std::uint32_t LinuxPolicySystem::current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace kr::engine::linux_policy
