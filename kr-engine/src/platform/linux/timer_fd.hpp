#pragma once
// The engine's timers as timerfds: readable once expired, polled beside the
// other handles of the loop's wait.
#include <chrono>

#include "kr/core/model/error.hpp"

namespace kr::engine::linux_timers {

class TimerFd {
 public:
  TimerFd() = default;
  TimerFd(TimerFd&& o) noexcept;
  TimerFd& operator=(TimerFd&& o) noexcept;
  TimerFd(const TimerFd&) = delete;
  TimerFd& operator=(const TimerFd&) = delete;
  ~TimerFd() { reset(); }

  // A new monotonic timer, not yet armed; the error is the system's text.
  static kr::core::Result<TimerFd> create();
  // Fires every `period`, the first time one period from now.
  void arm_periodic(std::chrono::nanoseconds period);
  // Fires once, `due` from now.
  kr::core::Result<void> arm_once(std::chrono::nanoseconds due);
  // True (and the expiry taken) when it fired since the last call.
  bool consume();
  void reset();

  int fd() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  explicit TimerFd(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kr::engine::linux_timers
