#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kr/core/model/error.hpp"

namespace kr::app {

// Starts other programs without waiting for them.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // The running program's own executable.
  virtual kr::core::Result<std::filesystem::path> own_executable() = 0;
  // Starts `program` (a path, or a name looked up on the search path) with
  // `args`, detached from this process: its own session, no terminal, its
  // standard streams on the null device. It is not waited for and outlives
  // the caller. The error is the system's text for why it could not start.
  virtual kr::core::Result<void> launch_detached(const std::filesystem::path& program,
                                                 const std::vector<std::string>& args) = 0;
};

std::unique_ptr<Launcher> make_launcher();

}  // namespace kr::app
