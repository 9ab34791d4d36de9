#pragma once
#include <chrono>
#include <memory>

#include "kr/core/model/error.hpp"

namespace kr::core::platform {

// A wake-up signal one thread raises and another waits for. The engine loop
// owns one: the control channel raises it after queuing a command, and the
// loop polls `native_handle()` beside its other handles (readable while
// raised), then calls `consume()` and drains the command queue.
//
// Raising is level-triggered and coalescing: several `wake()` calls before a
// `consume()` leave one pending wake-up. Every member is safe from any thread.
class Waker {
 public:
  virtual ~Waker() = default;

  // Raises the signal; never blocks, never fails.
  virtual void wake() noexcept = 0;

  // Clears the signal; true when it was raised.
  virtual bool consume() noexcept = 0;

  // Blocks until the signal is raised or `timeout` passes, then clears it;
  // true when it was raised. For loops that wait on nothing else.
  virtual bool wait(std::chrono::milliseconds timeout) noexcept = 0;

  // The handle to poll for readability (an eventfd on Linux).
  virtual int native_handle() const noexcept = 0;
};

Result<std::shared_ptr<Waker>> make_waker();

}  // namespace kr::core::platform
