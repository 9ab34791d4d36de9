#pragma once
// Calls into a dispatcher the way the shell makes them, and waits for the
// answer (the dispatcher answers from its own threads).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kr/app/bridge/dispatcher.hpp"
#include "kr/core/json/json.hpp"

namespace kr::app::testing {

struct Answer {
  bool ok = false;
  std::string payload;  // the JSON text, or the error text
};

// One call's answer, filled in by whichever thread answers.
class PendingAnswer {
 public:
  ReplyChannel channel(const std::string& name) {
    auto self = state_;
    return ReplyChannel(name, [self](bool ok, std::string payload) {
      std::lock_guard lock(self->mutex);
      self->answers.push_back(Answer{ok, std::move(payload)});
      self->changed.notify_all();
    });
  }
  // The first answer; nullopt when none came within `wait`.
  std::optional<Answer> wait(std::chrono::milliseconds wait = std::chrono::seconds(20)) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->changed.wait_for(lock, wait, [&] { return !state_->answers.empty(); })) return std::nullopt;
    return state_->answers.front();
  }
  std::size_t count() const {
    std::lock_guard lock(state_->mutex);
    return state_->answers.size();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Answer> answers;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Starts a call; `handled` tells what the handler returned. An unhandled
// call is kept as the handler left it (the shell would answer it next).
struct StartedCall {
  bool handled = false;
  PendingAnswer answer;
  CommandCall call;
};

inline StartedCall start_call(Dispatcher& dispatcher, const std::string& name, const std::string& args_json = "{}",
                              bool bytes_payload = false, std::function<void(std::function<void(Shell&)>)> on_ui = {}) {
  StartedCall started;
  auto args = kr::core::json::parse(args_json);
  started.call = CommandCall{name,
                             args ? std::move(*args) : kr::core::json::Value::object(),
                             started.answer.channel(name),
                             nullptr,
                             nullptr,
                             bytes_payload,
                             std::move(on_ui)};
  started.handled = dispatcher.invoke(started.call);
  return started;
}

// A call to a command of the table, waited for.
inline Answer call(Dispatcher& dispatcher, const std::string& name, const std::string& args_json = "{}") {
  StartedCall started = start_call(dispatcher, name, args_json);
  if (!started.handled) return Answer{false, "<not handled>"};
  return started.answer.wait().value_or(Answer{false, "<no answer>"});
}

}  // namespace kr::app::testing
