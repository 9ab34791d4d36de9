#pragma once
// Session lock and unlock from logind on the system bus, and the session's
// idle hint (set while the screen saver has blanked the display). Without a
// bus or a session the engine simply never sees itself locked or idle.
#include <dbus/dbus.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr/engine/runtime/engine_event.hpp"
#include "platform/linux/dbus/session_bus.hpp"

namespace kr::engine::linux_dbus {

class LogindSession {
 public:
  void open();
  void close();
  // The bus connection's descriptor to poll; -1 while closed.
  int fd() const { return fd_; }
  // Turns queued Lock/Unlock signals into session events.
  void dispatch(std::vector<EngineEvent>& out);
  // The session's last reported idle hint.
  bool idle_hint() const { return idle_hint_; }
  // Whether the session is a remote one; asked once (a session never
  // changes it), false without a bus or a session.
  bool remote();

 private:
  std::string session_path(Clock::time_point deadline);
  void read_idle_hint(DBusMessage* msg);
  Connection conn_;
  int fd_ = -1;
  bool idle_hint_ = false;
  std::string path_;
  std::optional<bool> remote_;
};

}  // namespace kr::engine::linux_dbus
