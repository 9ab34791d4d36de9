#include "kr/testing/session_bus.hpp"

#include "kr/testing/wait.hpp"

namespace kr::testing {

// The socket file appears at bind(), a moment before the daemon listens on it;
// a client that connects in between is refused. The address it prints comes
// only once it listens, so that is what readiness waits for.
SessionBus::SessionBus(const std::filesystem::path& folder, const Env& env)
    : address_("unix:path=" + (folder / "bus").string()),
      daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1", "--address=" + address_},
              env) {
  ok_ = wait_until(
      [&] {
        return daemon_.out().find('\n') != std::string::npos ||
               daemon_.wait_exit(std::chrono::milliseconds(0)).has_value();
      },
      std::chrono::seconds(20));
  ok_ = ok_ && !daemon_.wait_exit(std::chrono::milliseconds(0));
}

}  // namespace kr::testing
