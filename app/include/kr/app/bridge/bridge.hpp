#pragma once
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "kr/core/json/json.hpp"

namespace kr::app {

class Shell;
class ShellWindow;

// Answers one command call exactly once, from any thread; the shell carries the
// answer back to the page on its UI thread. A channel dropped without an answer
// rejects the call, so the page's promise never hangs.
class ReplyChannel {
 public:
  // ok: `payload` is the reply value as JSON text; else it is the error text.
  using Deliver = std::function<void(bool ok, std::string payload)>;

  ReplyChannel() = default;
  ReplyChannel(std::string command, Deliver deliver);

  void resolve(std::string json_value) const;
  void reject(std::string error_text) const;
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// One call from the page: a command name and one JSON argument object.
struct CommandCall {
  std::string name;
  kr::core::json::Value arguments;  // the argument object
  ReplyChannel reply;
  ShellWindow* window = nullptr;  // the calling window; use on the UI thread only
  Shell* app = nullptr;           // the application (windows, opener); UI thread only
  // The page sent raw bytes instead of an argument object.
  bool bytes_payload = false;
  // Runs a task on the UI thread with the application, from any thread; the
  // task is dropped when the application has gone. Empty: no application.
  std::function<void(std::function<void(Shell&)>)> on_ui = {};
};

// The application's command handler. Runs on the UI thread, one call at a time.
// Returns false when it does not know the command; the call is then left
// untouched and the shell answers "Command {} not found".
using CommandHandler = std::function<bool(CommandCall&)>;

}  // namespace kr::app
