// posix_spawn keeps everything between fork and exec inside the C library;
// a pidfd lets the wait have a deadline without signals or a reaper thread.
// Detached starts fork twice so that the program is re-parented away from us
// (we never wait for it and leave no zombie), setsid so that it has no
// terminal and outlives our session's hang-up. SIGCHLD keeps its default:
// other code of this process waits for its own children. Between fork and
// exec only async-signal-safe calls run, since other threads may hold locks
// at the time of the fork.
#include "kr/core/platform/process.hpp"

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

namespace kr::core::platform {

namespace {

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The attributes every child gets: no blocked signals, SIGPIPE and SIGCHLD
// at their defaults.
struct SpawnAttributes {
  posix_spawnattr_t attr;
  SpawnAttributes() {
    posix_spawnattr_init(&attr);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr); }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

std::vector<char*> argv_of(const std::string& file, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

[[noreturn]] void fail_child(int report_fd, int error) {
  // The parent reads this in place of the exec's silent close of the pipe.
  ssize_t ignored = ::write(report_fd, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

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
  std::vector<char*> argv = argv_of(file, args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  SpawnAttributes attributes;
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, file.c_str(), &actions, &attributes.attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail_errno(spawned);

  const File handle(::pidfd_open(pid, 0));
  if (!handle.is_open()) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    wait_reaping(pid);
    return fail_errno(error);
  }
  pollfd ready{fd_of(handle), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int n = ::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (n > 0) break;
    if (n < 0 && errno == EINTR) continue;
    ::kill(pid, SIGKILL);
    wait_reaping(pid);
    return kr::core::fail(fmt::format("{} did not end within {} ms", file, timeout.count()));
  }
  return exit_code_of(wait_reaping(pid));
}

kr::core::Result<CapturedRun> run_capturing(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const OutputLines& on_line, std::size_t max_err) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return fail_errno();
  const File out_read(out_pipe[0]);
  File out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return fail_errno();
  const File err_read(err_pipe[0]);
  File err_write(err_pipe[1]);

  const std::string file = program.string();
  std::vector<char*> argv = argv_of(file, args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // dup2 clears close-on-exec on the copies only.
  posix_spawn_file_actions_adddup2(&actions, fd_of(out_write), 1);
  posix_spawn_file_actions_adddup2(&actions, fd_of(err_write), 2);
  SpawnAttributes attributes;
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, file.c_str(), &actions, &attributes.attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail_errno(spawned);
  // Our copies of the write ends go, so end of file comes when the child's do.
  (void)out_write.close();
  (void)err_write.close();

  CapturedRun run;
  std::string pending;
  pollfd fds[2] = {{fd_of(out_read), POLLIN, 0}, {fd_of(err_read), POLLIN, 0}};
  char buffer[16384];
  int open_streams = 2;
  while (open_streams > 0) {
    const int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (pollfd& p : fds) {
      if (p.fd < 0 || (p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(p.fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        p.fd = -1;
        --open_streams;
        continue;
      }
      const std::string_view bytes(buffer, static_cast<std::size_t>(got));
      if (&p == &fds[1]) {
        if (run.err.size() < max_err) run.err.append(bytes.substr(0, max_err - run.err.size()));
        continue;
      }
      pending.append(bytes);
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
        if (on_line) on_line(std::string_view(pending).substr(start, nl - start));
      }
      pending.erase(0, start);
      // A line longer than the buffer is no line of interest; keep memory bounded.
      if (pending.size() > sizeof buffer) pending.clear();
    }
  }
  if (!pending.empty() && on_line) on_line(pending);
  run.exit_code = exit_code_of(wait_reaping(pid));
  return run;
}

kr::core::Result<void> launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  // Everything the child needs is made before the fork.
  const std::string file = program.string();
  std::vector<char*> argv = argv_of(file, args);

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
  wait_reaping(child);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(fd_of(report_read), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) return fail_errno(error);
  return {};
}

}  // namespace kr::core::platform
