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

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

itimerspec spec_of(std::chrono::nanoseconds first, std::chrono::nanoseconds period) {
  const auto split = [](std::chrono::nanoseconds d, timespec& out) {
    out.tv_sec = static_cast<time_t>(d.count() / 1'000'000'000);
    out.tv_nsec = static_cast<long>(d.count() % 1'000'000'000);
  };
  itimerspec spec{};
  split(first, spec.it_value);
  split(period, spec.it_interval);
  return spec;
}

}  // namespace

TimerFd::TimerFd(TimerFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

TimerFd& TimerFd::operator=(TimerFd&& o) noexcept {
  if (this != &o) {
    reset();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

kr::core::Result<TimerFd> TimerFd::create() {
  const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (fd < 0) return kr::core::fail(errno_text(errno));
  return TimerFd(fd);
}

void TimerFd::arm_periodic(std::chrono::nanoseconds period) {
  if (fd_ < 0) return;
  const itimerspec spec = spec_of(period, period);
  ::timerfd_settime(fd_, 0, &spec, nullptr);
}

kr::core::Result<void> TimerFd::arm_once(std::chrono::nanoseconds due) {
  if (fd_ < 0) return kr::core::fail("no frame timer");
  // A zero value would disarm the timer: the earliest expiry is 1 ns.
  const itimerspec spec = spec_of(std::max(std::chrono::nanoseconds(1), due), std::chrono::nanoseconds(0));
  if (::timerfd_settime(fd_, 0, &spec, nullptr) != 0) return kr::core::fail(errno_text(errno));
  return {};
}

bool TimerFd::consume() {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return false;
  std::uint64_t expirations = 0;
  [[maybe_unused]] const ssize_t n = ::read(fd_, &expirations, sizeof expirations);
  return true;
}

void TimerFd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kr::engine::linux_timers
