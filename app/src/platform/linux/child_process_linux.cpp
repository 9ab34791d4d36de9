// posix_spawn keeps everything between fork and exec inside the C library;
// a pidfd lets the wait have a deadline without signals or a reaper thread.
#include "kr/app/platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "kr/core/platform/linux/fd.hpp"

extern char** environ;

namespace kr::app {

namespace {

using kr::core::platform::fail_errno;
using kr::core::platform::fd_of;

// A child that returned 3 gives 3; one ended by SIGKILL (9) gives 128 + 9 = 137, as shells report
// it.
int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// A signal handler in this process can interrupt waitpid, so EINTR means wait again. Until this
// runs, an ended child stays a zombie and its pid cannot be reused.
int wait_reaping(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

kr::core::Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout) {
  const std::string file = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // argv only borrows the text of file and args, which outlive the spawn; exec needs the closing
  // null.
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A child inherits the signal mask, and ignored signals stay ignored across exec. Both are reset
  // so the program starts with ordinary signal behaviour.
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGCHLD);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, file.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number instead of setting errno.
  if (spawned != 0) return fail_errno(spawned);

  const kr::core::platform::File handle(::pidfd_open(pid, 0));
  if (!handle.is_open()) {
    // Saved first, since kill and waitpid may overwrite errno.
    const int error = errno;
    ::kill(pid, SIGKILL);
    wait_reaping(pid);
    return fail_errno(error);
  }
  pollfd ready{fd_of(handle), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Worked out again on each pass, so an interrupted poll does not restart the timeout: 1000 ms
    // interrupted after 300 leaves about 700. Below zero it is clamped, because poll takes a
    // negative time as no limit.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n > 0) break;
    if (n < 0 && errno == EINTR) continue;
    ::kill(pid, SIGKILL);
    wait_reaping(pid);
    return kr::core::fail(fmt::format("{} did not end within {} ms", file, timeout.count()));
  }
  // A readable pidfd says the child has ended but does not collect it; waitpid still has to.
  return exit_code_of(wait_reaping(pid));
}

}  // namespace kr::app
