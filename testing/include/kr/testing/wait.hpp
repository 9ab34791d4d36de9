#pragma once
#include <chrono>
#include <functional>

namespace kr::testing {

// Asks `condition` every `poll` until it holds or `timeout` has passed;
// whether it held. For waiting on what another thread or program does,
// instead of sleeping for a time that is long enough on an idle machine.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20));

}  // namespace kr::testing
