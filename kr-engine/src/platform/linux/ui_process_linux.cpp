/*
 * Starts a program with posix_spawn in the caller's environment, finds the running executable
 * through /proc, and collects finished children without blocking. ChildReaper knows just the pids
 * handed to add(), and spawn_detached() does not register its child there.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "platform/linux/ui_process.hpp"

extern char** environ;

namespace kr::engine::linux_process {

kr::core::Result<pid_t> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  const std::string path = program.string();
  // The vector borrows the characters of path and args, so both must stay unchanged until
  // posix_spawn has returned.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return kr::core::fail("posix_spawnattr_init");
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without this flag the mask set above is ignored and the child inherits the signals blocked in
  // the caller.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return kr::core::fail(fmt::format("{}: {}", path, std::strerror(rc)));
  return pid;
}

std::filesystem::path own_executable() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : path;
}

void ChildReaper::reap() {
  std::erase_if(pids_, [](pid_t pid) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    // waitpid gives 0 while the child still runs, which keeps the pid. ECHILD means there is
    // nothing left to collect, so the pid is dropped too.
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

}  // namespace kr::engine::linux_process
