/*
 * Runs a program in a process group of its own, with its output in files that out() and err() can
 * read while it still runs. wait_exit() reaps it and stores the exit code, which the destructor
 * checks before it signals the group.
 */
#include "kr/testing/child_program.hpp"

#include <signal.h>
#include <sys/wait.h>

#include "kr/testing/wait.hpp"

namespace kr::testing {

ChildProgram::ChildProgram(const std::vector<std::string>& argv, const Env& env)
    : pid_(spawn_program(argv, env, io_.path() + "/out", io_.path() + "/err", true)) {}

ChildProgram::~ChildProgram() {
  if (pid_ <= 0 || exit_code_) return;
  // The negative id signals the whole group, including the program's own children.
  kill(-pid_, SIGTERM);
  if (!wait_exit(std::chrono::seconds(3))) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::string ChildProgram::out() const { return slurp(io_.path() + "/out"); }
std::string ChildProgram::err() const { return slurp(io_.path() + "/err"); }

std::optional<int> ChildProgram::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  wait_until(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Stored because a reaped process cannot be waited for again. Death by SIGTERM (15) gives
        // 143.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return exit_code_;
}

}  // namespace kr::testing
