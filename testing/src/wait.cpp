/*
 * Blocks the calling thread, polling a condition until it holds or time runs out.
 */
#include "kr/testing/wait.hpp"

#include <thread>

namespace kr::testing {

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // Tested after the condition, so a zero timeout still evaluates it once.
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace kr::testing
