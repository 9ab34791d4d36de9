// Detached program starts: double fork so that the program is re-parented
// away from us (we never wait for it and leave no zombie), setsid so that it
// has no terminal and outlives our session's hang-up, and standard streams on
// /dev/null. SIGCHLD keeps its default: other code of this process waits for
// its own children. Between fork and exec only async-signal-safe calls run,
// since other threads may hold locks at the time of the fork.
#include "kr/app/platform/launcher.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "kr/core/platform/files.hpp"
#include "kr/core/platform/linux/fd.hpp"

namespace kr::app {

namespace {

using kr::core::platform::fail_errno;
using kr::core::platform::fd_of;
using kr::core::platform::File;

[[noreturn]] void fail_child(int report_fd, int error) {
  // The parent reads this in place of the exec's silent close of the pipe.
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

class LinuxLauncher final : public Launcher {
 public:
  kr::core::Result<std::filesystem::path> own_executable() override {
    auto path = kr::core::platform::executable_path();
    if (!path) return fail_errno(ENOENT);
    return *path;
  }

  kr::core::Result<void> launch_detached(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) override {
    // Everything the child needs is made before the fork.
    const std::string file = program.string();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(file.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const File null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd.is_open()) return fail_errno();
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail_errno();
    const File report_read(pipe_fds[0]);
    File report_write(pipe_fds[1]);

    const pid_t child = ::fork();
    if (child < 0) return fail_errno();
    if (child == 0) {
      if (::setsid() < 0) fail_child(fd_of(report_write), errno);
      const pid_t grandchild = ::fork();
      if (grandchild < 0) fail_child(fd_of(report_write), errno);
      if (grandchild > 0) _exit(0);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      signal(SIGPIPE, SIG_DFL);
      signal(SIGCHLD, SIG_DFL);
      for (int fd = 0; fd <= 2; ++fd) {
        if (::dup2(fd_of(null_fd), fd) < 0) fail_child(fd_of(report_write), errno);
      }
      // Nothing of ours (locks, sockets) may live on in the new program.
      ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
      ::execvp(argv[0], argv.data());
      fail_child(fd_of(report_write), errno);
    }
    report_write = File();
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
      got = ::read(fd_of(report_read), &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    if (got == static_cast<ssize_t>(sizeof error)) return fail_errno(error);
    return {};
  }
};

}  // namespace

std::unique_ptr<Launcher> make_launcher() { return std::make_unique<LinuxLauncher>(); }

}  // namespace kr::app
