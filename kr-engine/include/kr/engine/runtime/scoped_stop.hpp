#pragma once
#include <functional>
#include <utility>

namespace kr::engine {

// Undoes one start-up step (a lock taken, a window opened, a timer started,
// a notification registered) once: when `stop` is called or, at the latest,
// when it is destroyed. An empty one undoes nothing.
class ScopedStop {
 public:
  ScopedStop() = default;
  explicit ScopedStop(std::function<void()> stop) : stop_(std::move(stop)) {}
  ScopedStop(ScopedStop&& o) noexcept : stop_(std::exchange(o.stop_, nullptr)) {}
  ScopedStop& operator=(ScopedStop&& o) noexcept {
    if (this != &o) {
      stop();
      stop_ = std::exchange(o.stop_, nullptr);
    }
    return *this;
  }
  ScopedStop(const ScopedStop&) = delete;
  ScopedStop& operator=(const ScopedStop&) = delete;
  ~ScopedStop() { stop(); }

  void stop() {
    if (auto undo = std::exchange(stop_, nullptr)) undo();
  }
  explicit operator bool() const { return static_cast<bool>(stop_); }

 private:
  std::function<void()> stop_;
};

}  // namespace kr::engine
