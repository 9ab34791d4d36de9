#include "kr/testing/session_bus.hpp"

#include "kr/testing/wait.hpp"

namespace kr::testing {

SessionBus::SessionBus(const std::filesystem::path& folder, const Env& env)
    : address_("unix:path=" + (folder / "bus").string()),
      daemon_({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_}, env) {
  const std::filesystem::path socket = folder / "bus";
  ok_ = wait_until([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(10));
}

}  // namespace kr::testing
