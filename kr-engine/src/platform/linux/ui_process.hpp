#pragma once
// Starting the program in its UI role from the engine: the executable's own
// path is the program and the argument vector is handed over as it is, so no
// shell ever reads it and a space in the path splits nothing.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kr/core/model/error.hpp"

namespace kr::engine::linux_process {

// Starts `program` with `args` after it in its argument vector (argv[0] is
// the program's path), with the default signal mask; its process id.
kr::core::Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

// The running executable's path; empty when the system does not say.
std::filesystem::path own_executable();

// Children the engine started and does not wait for: collected without
// blocking so that none stays behind as a zombie.
class ChildReaper {
 public:
  void add(pid_t pid) { pids_.push_back(pid); }
  void reap();
  std::size_t pending() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace kr::engine::linux_process
