/*
 * Opens private D-Bus connections and makes calls on them, with the waits for the handshake and
 * for replies bounded by a deadline the caller passes. An address goes into open_bus(), which
 * waits for authentication and then sends the greeting through call(); a connection it returns is
 * ready for call() and add_match(). Failures come back as null, false or an empty address, without
 * a reason.
 */
#include <dbus/dbus.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/linux/dbus/session_bus.hpp"

namespace kr::engine::linux_dbus {

namespace {

// Rounds towards zero and goes negative once the deadline is past: 0.9 ms left gives 0, which the
// callers treat as expired.
long long ms_left(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

}  // namespace

std::string session_bus_address() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a != nullptr && *a != '\0') return a;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::error_code ec;
  const std::filesystem::path bus = std::filesystem::path(runtime) / "bus";
  // The error_code form keeps a path that cannot be examined from throwing; it then counts as
  // absent.
  if (!std::filesystem::exists(bus, ec)) return {};
  // An address gives some characters a meaning, so others in the path are written as escapes: a
  // space becomes %20, while "/run/user/1000/bus" stays as it is.
  char* escaped = dbus_address_escape_value(bus.c_str());
  if (escaped == nullptr) return {};
  std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

std::string system_bus_address() {
  if (const char* a = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); a != nullptr && *a != '\0') return a;
  return "unix:path=/var/run/dbus/system_bus_socket";
}

Message call(DBusConnection* c, Message request, Clock::time_point deadline) {
  const long long left = ms_left(deadline);
  if (!c || !request || left <= 0) return nullptr;
  DBusError err;
  dbus_error_init(&err);
  // An error reply is put into err and yields null, so a message returned here is a real answer.
  Message reply(dbus_connection_send_with_reply_and_block(c, request.get(), static_cast<int>(left), &err));
  dbus_error_free(&err);
  return reply;
}

bool add_match(DBusConnection* c, const char* rule, Clock::time_point deadline) {
  Message request(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                               "AddMatch"));
  if (!request || !dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &rule, DBUS_TYPE_INVALID)) return false;
  return call(c, std::move(request), deadline) != nullptr;
}

Connection open_bus(const std::string& address, Clock::time_point deadline) {
  if (address.empty()) return nullptr;
  DBusError err;
  dbus_error_init(&err);
  Connection c(dbus_connection_open_private(address.c_str(), &err));
  dbus_error_free(&err);
  if (!c) return nullptr;
  dbus_connection_set_exit_on_disconnect(c.get(), FALSE);
  // The blocking calls wait for the handshake without a bound of their own.
  while (!dbus_connection_get_is_authenticated(c.get())) {
    // Waits in slices of at most 50 ms and looks at the handshake again after each: 2000 ms left
    // waits 50, 30 ms left waits 30. A false result means the bus hung up.
    const long long left = ms_left(deadline);
    if (left <= 0 || !dbus_connection_read_write(c.get(), static_cast<int>(std::min<long long>(left, 50)))) {
      return nullptr;
    }
  }
  Message welcome = call(c.get(),
                         Message(dbus_message_new_method_call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus", "Hello")),
                         deadline);
  const char* unique = nullptr;
  dbus_error_init(&err);
  const bool greeted =
      welcome && dbus_message_get_args(welcome.get(), &err, DBUS_TYPE_STRING, &unique, DBUS_TYPE_INVALID);
  dbus_error_free(&err);
  // Because Hello was sent by hand, libdbus has to be told the name the bus gave. The text lives
  // in the welcome message, which is still held here.
  if (!greeted || unique == nullptr || !dbus_bus_set_unique_name(c.get(), unique)) return nullptr;
  return c;
}

}  // namespace kr::engine::linux_dbus
