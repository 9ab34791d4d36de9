#pragma once
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr/testing/run_program.hpp"

namespace kr::testing {

using Env = std::map<std::string, std::string>;

// A program running in the background while a test needs it: extra
// environment variables (an empty value removes one), standard input from
// /dev/null, its output kept in files (out(), err()). It leads a process group
// of its own, so that what it starts goes with it: when the object goes away
// the group is asked to end (SIGTERM) and killed if it is still there after
// three seconds.
class ChildProgram {
 public:
  explicit ChildProgram(const std::vector<std::string>& argv, const Env& env = {});
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  int pid() const { return pid_; }
  std::string out() const;
  std::string err() const;
  // The exit code once it has ended within `timeout` (128 + the signal's
  // number when a signal ended it); none while it still runs.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  TempDir io_;
  int pid_ = -1;
  std::optional<int> exit_code_;
};

}  // namespace kr::testing
