#pragma once
#include <string>

namespace kr::engine::linux_dbus {

// The session's bus address: $DBUS_SESSION_BUS_ADDRESS, else the "bus"
// socket in $XDG_RUNTIME_DIR; empty when there is none. Never a bus started
// for the purpose (libdbus would launch one for a desktop that has none).
std::string session_bus_address();

}  // namespace kr::engine::linux_dbus
