#pragma once
// Waiting with poll() until a deadline: what the socket halves share.
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "kr/core/platform/linux/fd.hpp"

namespace kr::core::platform {

// Milliseconds poll() may wait before `deadline`; -1 for no deadline
// (time_point::max()).
inline int poll_timeout_ms(std::chrono::steady_clock::time_point deadline) {
  if (deadline == deadline.max()) return -1;
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

inline bool deadline_passed(std::chrono::steady_clock::time_point deadline) {
  return deadline != deadline.max() && std::chrono::steady_clock::now() >= deadline;
}

// Polls until one of `fds` is ready or `deadline` passes; false on time-out.
inline Result<bool> poll_until(pollfd* fds, nfds_t count, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const int r = ::poll(fds, count, poll_timeout_ms(deadline));
    if (r > 0) return true;
    if (r == 0) {
      if (deadline_passed(deadline)) return false;
      continue;  // poll's millisecond rounding woke us a little early
    }
    if (errno != EINTR) return fail_errno();
  }
}

}  // namespace kr::core::platform
