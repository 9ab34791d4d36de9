#pragma once
// The power source from the kernel's power-supply class, and the power
// saver from the platform's power profile.
#include <filesystem>

#include "kr/engine/platform/policy_system.hpp"

namespace kr::engine::linux_power {

// On battery: a mains or USB supply exists and none is online, or, without
// one, a system battery discharges. The percentage is the system
// batteries' mean capacity (255 when none reports one). Peripheral
// batteries (a mouse's) do not count. The saver is on while the platform
// profile reads "low-power".
PowerStatus read_power_status(const std::filesystem::path& supplies = "/sys/class/power_supply",
                              const std::filesystem::path& platform_profile = "/sys/firmware/acpi/platform_profile");

}  // namespace kr::engine::linux_power
