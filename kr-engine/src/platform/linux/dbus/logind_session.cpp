/*
 * Follows this process's login session on the system bus. open() connects, finds the session's
 * object path and subscribes to its signals; dispatch() then drains the queued messages without
 * waiting, turning lock changes into events and storing the idle hint. remote() makes a blocking
 * call on the same connection, using the path that open() found, so it needs a successful open()
 * for a real answer.
 */
#include "platform/linux/dbus/logind_session.hpp"

#include <unistd.h>

#include <string_view>

namespace kr::engine::linux_dbus {

void LogindSession::open() {
  // One deadline covers the connection, the session lookup and both subscriptions, so together
  // they are bounded by the 2000 ms limit instead of taking that long each.
  const auto deadline = Clock::now() + bus_time_limit;
  conn_ = open_bus(system_bus_address(), deadline);
  if (!conn_) return;
  const std::string path = session_path(deadline);
  // Without a session there is no path to match signals on, so the connection is dropped and fd()
  // stays at its closed value.
  if (path.empty()) {
    conn_.reset();
    return;
  }
  path_ = path;
  const std::string rule =
      "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Session',path='" + path + "'";
  const std::string props =
      "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.DBus.Properties',"
      "member='PropertiesChanged',path='" +
      path + "'";
  for (const std::string* r : {&rule, &props}) add_match(conn_.get(), r->c_str(), deadline);
  int fd = -1;
  if (!dbus_connection_get_unix_fd(conn_.get(), &fd)) fd = -1;
  fd_ = fd;
}

// Leaves idle_hint_ and remote_ as they are: both keep their last values after a close.
void LogindSession::close() {
  conn_.reset();
  fd_ = -1;
  path_.clear();
}

bool LogindSession::remote() {
  if (remote_) return *remote_;
  // This false is not stored, so a call made before open() does not settle the answer.
  if (!conn_) return false;
  // Stored before asking, so a time-out or an odd reply also counts as the answer. A silent bus
  // can then hold the caller up once, not at each call.
  remote_ = false;
  Message request(
      dbus_message_new_method_call("org.freedesktop.login1", path_.c_str(), "org.freedesktop.DBus.Properties", "Get"));
  if (!request) return false;
  const char* iface = "org.freedesktop.login1.Session";
  const char* name = "Remote";
  dbus_message_append_args(request.get(), DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  const Message reply = call(conn_.get(), std::move(request), Clock::now() + bus_time_limit);
  if (!reply) return false;
  DBusMessageIter args, variant;
  if (dbus_message_iter_init(reply.get(), &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&args, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
      dbus_bool_t value = FALSE;
      dbus_message_iter_get_basic(&variant, &value);
      remote_ = value != FALSE;
    }
  }
  return *remote_;
}

void LogindSession::dispatch(std::vector<EngineEvent>& out) {
  if (!conn_) return;
  // A zero time-out reads what has arrived and returns at once. One read can queue several
  // messages, so the loop pops until none is left.
  dbus_connection_read_write(conn_.get(), 0);
  while (DBusMessage* msg = dbus_connection_pop_message(conn_.get())) {
    if (dbus_message_is_signal(msg, "org.freedesktop.login1.Session", "Lock")) {
      out.push_back({EngineEventKind::Session, true});
    } else if (dbus_message_is_signal(msg, "org.freedesktop.login1.Session", "Unlock")) {
      out.push_back({EngineEventKind::Session, false});
    } else if (dbus_message_is_signal(msg, "org.freedesktop.DBus.Properties", "PropertiesChanged")) {
      read_idle_hint(msg);
    }
    dbus_message_unref(msg);
  }
}

// PropertiesChanged(s interface, a{sv} changed, as invalidated): takes
// IdleHint when the session's changes carry it.
void LogindSession::read_idle_hint(DBusMessage* msg) {
  DBusMessageIter args;
  if (!dbus_message_iter_init(msg, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING) return;
  const char* iface = nullptr;
  dbus_message_iter_get_basic(&args, &iface);
  if (!iface || std::string_view(iface) != "org.freedesktop.login1.Session") return;
  // Steps from the interface name to the changed properties. The list of invalidated names after
  // them is not read, so a hint that is merely invalidated keeps its old value.
  if (!dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) return;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&args, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    // The last test also moves the iterator from the key to its value, so it has to come after the
    // key was read and matched.
    if (!key || std::string_view(key) != "IdleHint" || !dbus_message_iter_next(&entry)) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) continue;
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&variant, &value);
    idle_hint_ = value != FALSE;
  }
}

std::string LogindSession::session_path(Clock::time_point deadline) {
  Message request(dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                               "org.freedesktop.login1.Manager", "GetSessionByPID"));
  if (!request) return {};
  dbus_uint32_t pid = static_cast<dbus_uint32_t>(::getpid());
  dbus_message_append_args(request.get(), DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
  const Message reply = call(conn_.get(), std::move(request), deadline);
  if (!reply) return {};
  const char* p = nullptr;
  DBusError err;
  dbus_error_init(&err);
  std::string path;
  // The path text belongs to the reply, so it is copied into a string before the reply is freed. A
  // failed read leaves the result empty, which open() takes as no session.
  if (dbus_message_get_args(reply.get(), &err, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID) && p) path = p;
  dbus_error_free(&err);
  return path;
}

}  // namespace kr::engine::linux_dbus
