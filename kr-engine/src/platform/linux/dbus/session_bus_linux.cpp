#include <dbus/dbus.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/dbus/session_bus.hpp"

namespace kr::engine::linux_dbus {

std::string session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') return a;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::error_code ec;
  const std::filesystem::path bus = std::filesystem::path(runtime) / "bus";
  if (!std::filesystem::exists(bus, ec)) return {};
  char* escaped = dbus_address_escape_value(bus.c_str());
  if (escaped == nullptr) return {};
  std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

}  // namespace kr::engine::linux_dbus
