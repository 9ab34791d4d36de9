/*
 * Delivers at most one answer for a command and turns text into a quoted JSON string. Copies of a
 * channel share one State, so the first resolve or reject wins and later ones do nothing. If the
 * last owner lets go without an answer, the State's destructor sends a rejection, so a caller is
 * not left waiting on a dropped command.
 */
#include "kr/app/bridge.hpp"

#include <atomic>
#include <cstdio>
#include <utility>

#include <fmt/format.h>

namespace kr::app {

struct ReplyChannel::State {
  std::string command;
  Deliver deliver;
  std::atomic<bool> answered{false};

  void answer(bool ok, std::string payload) {
    // The exchange sets the flag and reads its old value in one step, so two threads answering
    // together cannot both get past it.
    if (answered.exchange(true)) return;
    if (deliver) deliver(ok, std::move(payload));
  }
  ~State() {
    if (!answered.load()) answer(false, fmt::format("command {} gave no answer", command));
  }
};

ReplyChannel::ReplyChannel(std::string command, Deliver deliver)
    : state_(std::make_shared<State>()) {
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

std::string json_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out += buf;
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace kr::app
