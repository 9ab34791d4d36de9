#pragma once
// The command layer between the page and the program: a table of commands
// (name, mode, arguments in reading order, body) and the handler that runs
// them.
//
//   table.add({"engine_pause", CommandMode::sync,
//              {bool_arg("paused"), optional_u32_arg("minutes")},
//              [](CommandContext& c) -> CommandReply {
//                const bool paused = c.args.get<bool>("paused");
//                const std::uint32_t* minutes = c.args.find<std::uint32_t>("minutes");
//                ...
//                return reply_value(true);
//              }});
//
// Arguments are read in the row's order before the body runs; the first one
// that does not read answers "invalid args `{key}` for command `{cmd}`: {detail}"
// and nothing else happens. Bodies answer JSON text (reply_* below) or an
// error text that reaches the page unchanged.
#include <any>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kr/app/bridge/bridge.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"

namespace kr::app {

enum class CommandMode {
  sync,   // on the serial command queue, one after the other in call order
  async,  // a task on the task runtime; answers whenever it ends
};

// ---------------------------------------------------------------- arguments

enum class ArgType { text, boolean, u32, u64, number, number_f32, texts, enumeration, object };

// Reads an enumeration or object argument into its typed form.
using ArgReader = kr::core::Result<std::any> (*)(const kr::core::json::Value&);

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;  // null and absent both mean "not given"
  ArgReader read = nullptr;
};

// Held as: text std::string, boolean bool, u32 std::uint32_t, u64
// std::uint64_t, number double, number_f32 float, texts
// std::vector<std::string>, enumeration and object the reader's type.
constexpr ArgSpec text_arg(std::string_view key) { return {key, ArgType::text}; }
constexpr ArgSpec optional_text_arg(std::string_view key) { return {key, ArgType::text, true}; }
constexpr ArgSpec bool_arg(std::string_view key) { return {key, ArgType::boolean}; }
constexpr ArgSpec optional_bool_arg(std::string_view key) { return {key, ArgType::boolean, true}; }
constexpr ArgSpec u32_arg(std::string_view key) { return {key, ArgType::u32}; }
constexpr ArgSpec optional_u32_arg(std::string_view key) { return {key, ArgType::u32, true}; }
constexpr ArgSpec optional_u64_arg(std::string_view key) { return {key, ArgType::u64, true}; }
constexpr ArgSpec number_arg(std::string_view key) { return {key, ArgType::number}; }
constexpr ArgSpec f32_arg(std::string_view key) { return {key, ArgType::number_f32}; }
constexpr ArgSpec texts_arg(std::string_view key) { return {key, ArgType::texts}; }

namespace detail {
template <class T, kr::core::Result<T> (*Read)(const kr::core::json::Value&)>
kr::core::Result<std::any> read_as_any(const kr::core::json::Value& v) {
  auto r = Read(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::move(*r));
}
template <class T>
kr::core::Result<T> read_described(const kr::core::json::Value& v) {
  return kr::core::json::from_json_value<T>(v);
}
}  // namespace detail

// An enumeration read by `Read` (the model's reader of that enumeration).
template <class E, kr::core::Result<E> (*Read)(const kr::core::json::Value&) = detail::read_described<E>>
constexpr ArgSpec enum_arg(std::string_view key) {
  return {key, ArgType::enumeration, false, detail::read_as_any<E, Read>};
}
// An object read as T by `Read`.
template <class T, kr::core::Result<T> (*Read)(const kr::core::json::Value&) = detail::read_described<T>>
constexpr ArgSpec object_arg(std::string_view key, bool optional = false) {
  return {key, ArgType::object, optional, detail::read_as_any<T, Read>};
}

// The arguments of one call, read and typed.
class CommandArgs {
 public:
  // A required argument of the row (or an optional one that was given).
  template <class T>
  const T& get(std::string_view key) const {
    const T* v = find<T>(key);
    if (v == nullptr) throw std::logic_error("command argument not read: " + std::string(key));
    return *v;
  }
  // An optional argument: nullptr when it was not given.
  template <class T>
  const T* find(std::string_view key) const {
    for (const auto& [k, v] : values_) {
      if (k == key) return std::any_cast<T>(&v);
    }
    return nullptr;
  }
  // Moves an argument out (large objects).
  template <class T>
  T take(std::string_view key) {
    for (auto& [k, v] : values_) {
      if (k == key) return std::move(*std::any_cast<T>(&v));
    }
    throw std::logic_error("command argument not read: " + std::string(key));
  }

  void add(std::string_view key, std::any value) { values_.emplace_back(key, std::move(value)); }

 private:
  std::vector<std::pair<std::string_view, std::any>> values_;
};

// Reads `arguments` by `specs` in order. The error text is the whole answer:
// "invalid args `{key}` for command `{command}`: {detail}".
kr::core::Result<CommandArgs> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                                const kr::core::json::Value& arguments, bool bytes_payload);

// ---------------------------------------------------------------- replies

// JSON text of the answer, or the error text the page receives.
using CommandReply = kr::core::Result<std::string>;

inline CommandReply reply_null() { return std::string("null"); }
// A generic value; object keys in ascending byte order.
CommandReply reply_value(const kr::core::json::Value& value);
// A described record, in its declared field order.
template <class T>
CommandReply reply_record(const T& record) {
  return kr::core::json::to_json_compact(record);
}
// A configuration, by the compact document writer (config.json's member names).
CommandReply reply_config(const kr::core::Config& config);

// ---------------------------------------------------------------- the table

// What a body sees of its call.
struct CommandContext {
  std::string_view name;
  CommandArgs args;
  // Runs `task` on the UI thread with the application (the window's look);
  // dropped when there is no application. Never waits.
  std::function<void(std::function<void(Shell&)>)> on_ui;

  // Hands an app event to the page of window "main" through `on_ui`: from
  // any thread, in the order of the calls, never waiting; dropped when
  // there is no application or no such window.
  void emit(std::string_view event, std::string payload_json) const;
};

using CommandBody = std::function<CommandReply(CommandContext&)>;

struct CommandRow {
  std::string_view name;
  CommandMode mode = CommandMode::sync;
  std::vector<ArgSpec> args;  // in reading order
  CommandBody body;
  // Async rows: the answer when the worker running the body fails; "{}"
  // takes the runtime's description of the failure.
  std::string_view worker_failure = {};
  // Async rows whose own body says what a failed worker answers (instead of
  // `worker_failure`).
  std::function<CommandReply(std::string_view description)> worker_failure_reply = {};
};

class CommandTable {
 public:
  // A name registered twice is a programming error (std::logic_error).
  void add(CommandRow row);
  // Exact, byte for byte.
  const CommandRow* find(std::string_view name) const;
  std::vector<std::string_view> names() const;
  std::size_t size() const { return rows_.size(); }

 private:
  std::vector<std::unique_ptr<CommandRow>> rows_;
};

// ---------------------------------------------------------------- dispatching

struct DispatcherOptions {
  std::size_t async_workers = 2;      // read the arguments of async calls
  std::size_t blocking_threads = 16;  // run async bodies; grows on demand up to this
  // Writes a crash report for a body that threw; default: the UI role's report.
  std::function<void(const std::string& description, const std::string& thread)> report_crash = {};
};

class TaskRuntime;
class SerialQueue;

// Runs the rows of a table. Sync commands run on one serial queue off the
// UI thread (the window keeps painting while a body waits on the engine, and
// calls still run in the order they came); async ones on the task runtime.
class Dispatcher {
 public:
  explicit Dispatcher(CommandTable table, DispatcherOptions options = {});
  ~Dispatcher();  // lets running work finish; queued calls are answered first
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // True when the name is a command of the table: the call is then answered,
  // now or later, exactly once. False leaves the call untouched. Never waits
  // for a body.
  bool invoke(CommandCall& call);

  const CommandTable& table() const { return table_; }

 private:
  void run_sync(const CommandRow& row, CommandCall call);
  void run_async(const CommandRow& row, CommandCall call);

  CommandTable table_;
  DispatcherOptions options_;
  std::unique_ptr<SerialQueue> queue_;
  std::unique_ptr<TaskRuntime> runtime_;
};

// The application's command handler over the process's dispatcher, built on
// first use from the full command table.
bool invoke_handler(CommandCall& call);

}  // namespace kr::app
