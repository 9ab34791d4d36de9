#include "platform/linux/dbus/logind_session.hpp"

#include <unistd.h>

#include <string_view>

namespace kr::engine::linux_dbus {

void LogindSession::open() {
  DBusError err;
  dbus_error_init(&err);
  DBusConnection* raw = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
  dbus_error_free(&err);
  if (!raw) return;
  dbus_connection_set_exit_on_disconnect(raw, FALSE);
  conn_.reset(raw);
  const std::string path = session_path();
  if (path.empty()) {
    dbus_connection_close(raw);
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
  for (const std::string* r : {&rule, &props}) {
    dbus_error_init(&err);
    dbus_bus_add_match(raw, r->c_str(), &err);
    dbus_error_free(&err);
  }
  dbus_connection_flush(raw);
  int fd = -1;
  if (!dbus_connection_get_unix_fd(raw, &fd)) fd = -1;
  fd_ = fd;
}

void LogindSession::close() {
  if (conn_) dbus_connection_close(conn_.get());
  conn_.reset();
  fd_ = -1;
  path_.clear();
}

bool LogindSession::remote() {
  if (remote_) return *remote_;
  if (!conn_) return false;
  remote_ = false;
  DBusMessage* call =
      dbus_message_new_method_call("org.freedesktop.login1", path_.c_str(), "org.freedesktop.DBus.Properties", "Get");
  if (!call) return false;
  const char* iface = "org.freedesktop.login1.Session";
  const char* name = "Remote";
  dbus_message_append_args(call, DBUS_TYPE_STRING, &iface, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_.get(), call, 1000, &err);
  dbus_message_unref(call);
  dbus_error_free(&err);
  if (!reply) return false;
  DBusMessageIter args, variant;
  if (dbus_message_iter_init(reply, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_VARIANT) {
    dbus_message_iter_recurse(&args, &variant);
    if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
      dbus_bool_t value = FALSE;
      dbus_message_iter_get_basic(&variant, &value);
      remote_ = value != FALSE;
    }
  }
  dbus_message_unref(reply);
  return *remote_;
}

void LogindSession::dispatch(std::vector<EngineEvent>& out) {
  if (!conn_) return;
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
  if (!dbus_message_iter_next(&args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY) return;
  DBusMessageIter entries;
  dbus_message_iter_recurse(&args, &entries);
  for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
    DBusMessageIter entry, variant;
    dbus_message_iter_recurse(&entries, &entry);
    if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
    const char* key = nullptr;
    dbus_message_iter_get_basic(&entry, &key);
    if (!key || std::string_view(key) != "IdleHint" || !dbus_message_iter_next(&entry)) continue;
    dbus_message_iter_recurse(&entry, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_BOOLEAN) continue;
    dbus_bool_t value = FALSE;
    dbus_message_iter_get_basic(&variant, &value);
    idle_hint_ = value != FALSE;
  }
}

std::string LogindSession::session_path() {
  DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                   "org.freedesktop.login1.Manager", "GetSessionByPID");
  if (!call) return {};
  dbus_uint32_t pid = static_cast<dbus_uint32_t>(::getpid());
  dbus_message_append_args(call, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID);
  DBusError err;
  dbus_error_init(&err);
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(conn_.get(), call, 1000, &err);
  dbus_message_unref(call);
  std::string path;
  if (reply) {
    const char* p = nullptr;
    if (dbus_message_get_args(reply, &err, DBUS_TYPE_OBJECT_PATH, &p, DBUS_TYPE_INVALID) && p) path = p;
    dbus_message_unref(reply);
  }
  dbus_error_free(&err);
  return path;
}

}  // namespace kr::engine::linux_dbus
