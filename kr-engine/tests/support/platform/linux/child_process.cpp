/*
 * Starts a background program, polls for its end and keeps the exit code, since a process can be
 * reaped only once.
 */
#include "support/platform/linux/child_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "kr/testing/run_program.hpp"

namespace kr::engine::test {

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env)
    : pid_(kr::testing::spawn_program(argv, env, "/dev/null", "/dev/null")) {}

ChildProcess::~ChildProcess() {
  // A pid of -1 would make kill signal every process it may, and a reaped pid may belong to
  // another program by now.
  if (pid_ > 0 && !exit_code_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> ChildProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  const auto end = std::chrono::steady_clock::now() + timeout;
  // The first check comes before the deadline test, so a zero timeout still polls once.
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // Death by signal follows the shell's convention: SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return std::nullopt;
}

}  // namespace kr::engine::test
