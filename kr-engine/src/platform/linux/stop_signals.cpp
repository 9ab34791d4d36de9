/*
 * Turns stop signals into bytes in a pipe: the handler writes one, the loop polls the read end and
 * consume empties it. The write end is global because a signal handler gets no object, so one
 * installed StopSignals at a time is assumed.
 */
#include "platform/linux/stop_signals.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace kr::engine::linux_signals {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// The write end, read by the handler on whichever thread the signal lands.
std::atomic<int> g_write_fd{-1};

// Keeps to calls allowed in a signal handler, and restores errno because the interrupted code may
// be about to read it.
void on_stop_signal(int) {
  const int saved = errno;
  const int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a pending stop.
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

bool StopSignals::install() {
  if (read_fd_ >= 0) return true;
  int fds[2];
  // Non-blocking at both ends: the handler can't stall on a full pipe, and consume's read loop
  // stops at an empty one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  read_fd_ = fds[0];
  // Set before the handlers go in, so the first signal already finds the pipe.
  g_write_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int sig : kStopSignals) ::sigaction(sig, &action, nullptr);
  return true;
}

void StopSignals::uninstall() {
  if (read_fd_ < 0) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig : kStopSignals) ::sigaction(sig, &dfl, nullptr);
  ::close(g_write_fd.exchange(-1));
  ::close(read_fd_);
  read_fd_ = -1;
}

// Several signals since the last call merge into one true.
bool StopSignals::consume() {
  if (read_fd_ < 0) return false;
  bool any = false;
  char buf[64];
  while (::read(read_fd_, buf, sizeof buf) > 0) any = true;
  return any;
}

}  // namespace kr::engine::linux_signals
