// The program's launcher is the system's detached start.
#include "kr/app/platform/launcher.hpp"

#include <cerrno>

#include "kr/core/platform/files.hpp"
#include "kr/core/platform/linux/fd.hpp"
#include "kr/core/platform/process.hpp"

namespace kr::app {

namespace {

// Keeps no state; both calls go to the core platform functions.
class LinuxLauncher final : public Launcher {
 public:
  kr::core::Result<std::filesystem::path> own_executable() override {
    auto path = kr::core::platform::executable_path();
    // The lookup gives no reason when it finds no path, so ENOENT stands in as the error.
    if (!path) return kr::core::platform::fail_errno(ENOENT);
    return *path;
  }

  kr::core::Result<void> launch_detached(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) override {
    // The full qualification matters: the bare name would find this method and call itself.
    return kr::core::platform::launch_detached(program, args);
  }
};

}  // namespace

std::unique_ptr<Launcher> make_launcher() { return std::make_unique<LinuxLauncher>(); }

}  // namespace kr::app
