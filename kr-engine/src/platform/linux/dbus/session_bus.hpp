#pragma once
#include <dbus/dbus.h>

#include <chrono>
#include <memory>
#include <string>

namespace kr::engine::linux_dbus {

// The session's bus address: $DBUS_SESSION_BUS_ADDRESS, else the "bus"
// socket in $XDG_RUNTIME_DIR; empty when there is none. Never a bus started
// for the purpose (libdbus would launch one for a desktop that has none).
std::string session_bus_address();
// The system bus: $DBUS_SYSTEM_BUS_ADDRESS, else the well-known socket.
std::string system_bus_address();

using Clock = std::chrono::steady_clock;
// The longest the engine's loop waits for a bus: one that takes the
// connection and never answers must not hold the desktop up.
inline constexpr std::chrono::milliseconds bus_time_limit{2000};

struct CloseConnection {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
using Connection = std::unique_ptr<DBusConnection, CloseConnection>;
struct UnrefMessage {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using Message = std::unique_ptr<DBusMessage, UnrefMessage>;

// A private connection to the bus at `address`, let in and greeted by the
// bus before `deadline`; null otherwise. libdbus's own calls for this
// (dbus_bus_register, and any blocking call before the handshake is done)
// would wait 25 s, or for ever.
Connection open_bus(const std::string& address, Clock::time_point deadline);
// The reply to `request` when it comes before `deadline`; null for an
// error reply, a time-out or no connection.
Message call(DBusConnection* c, Message request, Clock::time_point deadline);
// Asks the bus for the signals `rule` matches; whether it agreed before
// `deadline` (signals sent after that reach the connection).
bool add_match(DBusConnection* c, const char* rule, Clock::time_point deadline);

}  // namespace kr::engine::linux_dbus
