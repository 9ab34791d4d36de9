#pragma once
// The engine's timers as timerfds: readable once expired, polled beside the
// other handles of the loop's wait.
#include <chrono>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/linux/fd.hpp"

namespace kr::engine::linux_timers {

class TimerFd {
 public:
  TimerFd() = default;

  // A new monotonic timer, not yet armed; the error is the system's text.
  static kr::core::Result<TimerFd> create();
  // Fires every `period`, the first time one period from now.
  void arm_periodic(std::chrono::nanoseconds period);
  // Fires once, `due` from now.
  kr::core::Result<void> arm_once(std::chrono::nanoseconds due);
  // True (and the expiry taken) when it fired since the last call.
  bool consume();
  void reset() { file_ = kr::core::platform::File(); }

  int fd() const { return kr::core::platform::fd_of(file_); }
  explicit operator bool() const { return file_.is_open(); }

 private:
  explicit TimerFd(kr::core::platform::File file) : file_(std::move(file)) {}
  kr::core::platform::File file_;
};

}  // namespace kr::engine::linux_timers
