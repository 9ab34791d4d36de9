#pragma once
#include <exception>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

namespace kr::app {

// Runs a command body as the blocking pool runs a task: a body that throws
// has failed as a task, and the command shows `context` (its own "…线程异常: ")
// followed by the failure's text.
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
