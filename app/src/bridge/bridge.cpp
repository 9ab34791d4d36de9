/*
 * Passes a command's outcome to its Deliver function once, whichever thread answers first. The
 * channel only holds a shared State; the atomic flag in it decides the winner, and its destructor
 * rejects when nobody answered.
 */
#include "kr/app/bridge/bridge.hpp"

#include <atomic>
#include <utility>

#include <fmt/format.h>

namespace kr::app {

struct ReplyChannel::State {
  std::string command;
  Deliver deliver;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string payload) {
    if (answered.exchange(true)) return;
    if (deliver) deliver(ok, std::move(payload));
  }
  ~State() {
    // The command name goes into this text, so it must stay in State until the end.
    if (!answered.load()) answer(false, fmt::format("command {} gave no answer", command));
  }
};

ReplyChannel::ReplyChannel(std::string command, Deliver deliver) : state_(std::make_shared<State>()) {
  state_->command = std::move(command);
  state_->deliver = std::move(deliver);
}

void ReplyChannel::resolve(std::string json_value) const {
  if (state_) state_->answer(true, std::move(json_value));
}

void ReplyChannel::reject(std::string error_text) const {
  if (state_) state_->answer(false, std::move(error_text));
}

bool ReplyChannel::answered() const { return state_ && state_->answered.load(); }

}  // namespace kr::app
