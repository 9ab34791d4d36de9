#pragma once
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "kr/core/platform/waker.hpp"

namespace kr::engine {

// A channel that carries at most one value from one thread to another. Either
// end may go away first: a sender that is dropped unanswered closes the
// channel, and a value sent after the receiver left is refused, so an answer
// nobody waits for has no effect.
template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool sender_alive = true;
    bool receiver_alive = true;
    std::shared_ptr<kr::core::platform::Waker> waker;  // also raised on send or close
  };

 public:
  class Sender {
   public:
    Sender() = default;
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& o) noexcept {
      if (this != &o) {
        close();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Sender() { close(); }

    // Hands the value over; false (and the value dropped) when the receiver
    // is gone or a value was sent already.
    bool send(T value) {
      if (!state_) return false;
      bool taken = false;
      {
        std::lock_guard lock(state_->mutex);
        if (state_->receiver_alive) {
          state_->value.emplace(std::move(value));
          taken = true;
        }
      }
      close();
      return taken;
    }

    // The receiver has gone away: an answer would be thrown away.
    bool abandoned() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mutex);
      return !state_->receiver_alive;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void close() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->sender_alive = false;
      }
      state_->ready.notify_all();
      if (state_->waker) state_->waker->wake();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  enum class Status { ready, closed, timed_out };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
      if (this != &o) {
        leave();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Receiver() { leave(); }

    // ready: the value is in `out`. closed: the sender went away without a
    // value. timed_out: neither happened before `deadline`
    // (time_point::max() waits without a limit).
    Status wait_until(std::chrono::steady_clock::time_point deadline, std::optional<T>& out) {
      std::unique_lock lock(state_->mutex);
      const auto done = [&] { return state_->value.has_value() || !state_->sender_alive; };
      if (deadline == std::chrono::steady_clock::time_point::max()) {
        state_->ready.wait(lock, done);
      } else if (!state_->ready.wait_until(lock, deadline, done)) {
        return Status::timed_out;
      }
      if (!state_->value) return Status::closed;
      out = std::move(state_->value);
      state_->value.reset();
      return Status::ready;
    }

    // Stops waiting: a later send is refused. Also done on destruction.
    void leave() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        state_->receiver_alive = false;
      }
      state_.reset();
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  // A new channel. `waker`, when given, is raised whenever the sender sends
  // or closes, for receivers that wait on other handles besides.
  static std::pair<Sender, Receiver> make(std::shared_ptr<kr::core::platform::Waker> waker = nullptr) {
    auto s = std::make_shared<State>();
    s->waker = std::move(waker);
    return {Sender(s), Receiver(s)};
  }
};

}  // namespace kr::engine
