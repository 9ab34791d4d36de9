/*
 * Works out the power state by going once through the supply folders, gathering mains and battery
 * facts, and deciding only after the last one, since the folders come in no fixed order.
 * Unreadable attributes count as empty text, so a missing file is no error.
 */
#include "platform/linux/power_supply.hpp"

#include <charconv>
#include <fstream>
#include <string>

namespace kr::engine::linux_power {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute; empty when it cannot be read.
std::string attribute(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

PowerStatus read_power_status(const fs::path& supplies, const fs::path& platform_profile) {
  PowerStatus status;
  bool has_mains = false, mains_online = false, discharging = false;
  unsigned capacity_sum = 0, capacity_count = 0;
  std::error_code ec;
  // The error_code forms don't throw: a missing folder or a failed step ends the loop, and the
  // result rests on what was gathered so far.
  for (fs::directory_iterator it(supplies, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path dir = it->path();
    const std::string type = attribute(dir / "type");
    if (type == "Mains" || type == "USB") {
      // A USB port without a charger present reports no line at all.
      const std::string online = attribute(dir / "online");
      if (online.empty()) continue;
      has_mains = true;
      mains_online = mains_online || online == "1";
    } else if (type == "Battery" && attribute(dir / "scope") != "Device") {
      discharging = discharging || attribute(dir / "status") == "Discharging";
      const std::string text = attribute(dir / "capacity");
      unsigned capacity = 0;
      const auto [stop, err] = std::from_chars(text.data(), text.data() + text.size(), capacity);
      // Only a whole number from 0 to 100 enters the mean; other text leaves that battery out.
      if (err == std::errc() && stop == text.data() + text.size() && !text.empty() && capacity <= 100) {
        capacity_sum += capacity;
        ++capacity_count;
      }
    }
  }
  status.on_battery = has_mains ? !mains_online : discharging;
  // Whole division rounds down: 80 and 45 give 62. With no reading the field keeps its default.
  if (capacity_count > 0) status.battery_percent = static_cast<std::uint8_t>(capacity_sum / capacity_count);
  status.battery_saver = attribute(platform_profile) == "low-power";
  return status;
}

}  // namespace kr::engine::linux_power
