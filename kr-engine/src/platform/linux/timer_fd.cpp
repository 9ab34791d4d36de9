/*
 * Wraps a non-blocking monotonic timerfd: create() makes it disarmed, an arm method sets its
 * expiry, and consume() polls and then reads it so that the descriptor stops being readable. An
 * object without an open file is a valid empty state, in which arm_periodic() does nothing,
 * arm_once() fails and consume() answers false.
 */
#include "platform/linux/timer_fd.hpp"

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace kr::engine::linux_timers {

namespace {

itimerspec spec_of(std::chrono::nanoseconds first, std::chrono::nanoseconds period) {
  const auto split = [](std::chrono::nanoseconds d, timespec& out) {
    // Whole seconds go in one field and the rest below one second in the other: 1.5 s becomes
    // tv_sec 1 and tv_nsec 500,000,000.
    out.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
    out.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
  };
  itimerspec spec{};
  split(first, spec.it_value);
  split(period, spec.it_interval);
  return spec;
}

}  // namespace

kr::core::Result<TimerFd> TimerFd::create() {
  kr::core::platform::File file(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
  if (!file.is_open()) return std::unexpected(kr::core::platform::errno_error());
  return TimerFd(std::move(file));
}

void TimerFd::arm_periodic(std::chrono::nanoseconds period) {
  if (!file_.is_open()) return;
  const itimerspec spec = spec_of(period, period);
  ::timerfd_settime(fd(), 0, &spec, nullptr);
}

kr::core::Result<void> TimerFd::arm_once(std::chrono::nanoseconds due) {
  if (!file_.is_open()) return kr::core::fail("no frame timer");
  // A zero value would disarm the timer: the earliest expiry is 1 ns.
  const itimerspec spec = spec_of(std::max(std::chrono::nanoseconds(1), due), std::chrono::nanoseconds(0));
  if (::timerfd_settime(fd(), 0, &spec, nullptr) != 0) return std::unexpected(kr::core::platform::errno_error());
  return {};
}

bool TimerFd::consume() {
  if (!file_.is_open()) return false;
  pollfd p{fd(), POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
  std::uint64_t expirations = 0;
  // The read resets the expiry count, so several missed periods give a single true. Without it the
  // descriptor would stay readable and end the next poll at once.
  [[maybe_unused]] const ssize_t n = ::read(fd(), &expirations, sizeof expirations);
  return true;
}

}  // namespace kr::engine::linux_timers
