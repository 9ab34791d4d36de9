#pragma once
#include <exception>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

namespace kr::app {

// Runs a command body as the blocking pool runs a task: a body that throws
// has failed as a task, and the command shows `context` (its own "…线程异常: ")
// followed by the failure's text. Rows of the command table need not use it:
// the dispatcher answers a thrown body with the row's worker-failure text and
// also writes a crash report.
template <class F>
auto as_task(std::string_view context, F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (const std::exception& e) {
    return kr::core::fail(std::string(context) + e.what());
  } catch (...) {
    return kr::core::fail(std::string(context) + "unknown failure");
  }
}

}  // namespace kr::app
