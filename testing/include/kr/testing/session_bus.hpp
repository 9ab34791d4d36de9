#pragma once
#include <filesystem>
#include <string>

#include "kr/testing/child_program.hpp"

namespace kr::testing {

// A private D-Bus bus (dbus-daemon with the session configuration) listening
// on the socket "bus" in `folder`, with extra environment variables for the
// daemon and what it starts; stopped when the object goes away. Tests use it
// as the session bus, or as the system bus of a service they play.
class SessionBus {
 public:
  explicit SessionBus(const std::filesystem::path& folder, const Env& env = {});
  // False when the bus did not listen within 20 s (err() says why).
  bool ok() const { return ok_; }
  // "unix:path={folder}/bus"
  const std::string& address() const { return address_; }
  std::string err() const { return daemon_.err(); }

 private:
  std::string address_;
  ChildProgram daemon_;
  bool ok_ = false;
};

}  // namespace kr::testing
