#include "platform/linux/dbus/logind_session.hpp"

#include <unistd.h>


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
  const std::string rule = "type='signal',sender='org.freedesktop.login1',interface='org.freedesktop.login1.Session',path='" +
                           path + "'";
  dbus_error_init(&err);
  dbus_bus_add_match(raw, rule.c_str(), &err);
  dbus_error_free(&err);
  dbus_connection_flush(raw);
  int fd = -1;
  if (!dbus_connection_get_unix_fd(raw, &fd)) fd = -1;
  fd_ = fd;
}

void LogindSession::close() {
  if (conn_) dbus_connection_close(conn_.get());
  conn_.reset();
  fd_ = -1;
}

void LogindSession::dispatch(std::vector<EngineEvent>& out) {
  if (!conn_) return;
  dbus_connection_read_write(conn_.get(), 0);
  while (DBusMessage* msg = dbus_connection_pop_message(conn_.get())) {
    if (dbus_message_is_signal(msg, "org.freedesktop.login1.Session", "Lock")) {
      out.push_back({EngineEventKind::Session, true});
    } else if (dbus_message_is_signal(msg, "org.freedesktop.login1.Session", "Unlock")) {
      out.push_back({EngineEventKind::Session, false});
    }
    dbus_message_unref(msg);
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
