/*
 * Turns a named call into a run of the matching command body and an answer on the call's reply
 * channel. invoke finds the row; a sync row goes to the single queue thread, while an async row
 * has its arguments read in one runtime task and its body run in a second, blocking one. Arguments
 * are checked against the row's specs before the body starts, and an exception from the body
 * becomes a rejection. Posted jobs refer to the dispatcher and its rows, so both must outlive
 * them.
 */
#include "kr/app/bridge/dispatcher.hpp"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "kr/app/bridge/task_runtime.hpp"
#include "kr/app/commands/command_services.hpp"
#include "kr/app/entry/crash_report.hpp"
#include "kr/app/platform/shell.hpp"
#include "kr/app/ui/ui.hpp"
#include "kr/core/platform/threads.hpp"

namespace kr::app {

namespace json = kr::core::json;
using kr::core::Result;

// ---------------------------------------------------------------- arguments

namespace {

// std::any holds exactly T and does not convert: a u32 argument is kept as std::uint32_t and
// cannot be taken out as std::uint64_t.
template <class T>
Result<std::any> read_typed(const json::Value& v) {
  auto r = json::from_json_value<T>(v);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::any(std::move(*r));
}

Result<std::any> read_arg(const ArgSpec& spec, const json::Value& v) {
  switch (spec.type) {
    case ArgType::text:
      return read_typed<std::string>(v);
    case ArgType::boolean:
      return read_typed<bool>(v);
    case ArgType::u32:
      return read_typed<std::uint32_t>(v);
    case ArgType::u64:
      return read_typed<std::uint64_t>(v);
    case ArgType::number:
      return read_typed<double>(v);
    case ArgType::number_f32:
      return read_typed<float>(v);
    case ArgType::texts:
      return read_typed<std::vector<std::string>>(v);
    case ArgType::enumeration:
    case ArgType::object:
      // These two kinds have no single C++ type, so the spec must bring its own reader. Its
      // absence is a mistake in the table, not in the call, hence an exception and not a failed
      // Result.
      if (spec.read == nullptr) throw std::logic_error("argument without a reader: " + std::string(spec.key));
      return spec.read(v);
  }
  throw std::logic_error("unknown argument type");
}

std::unexpected<kr::core::Error> invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return kr::core::fail(fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail));
}

}  // namespace

// Checks the specs in order and stops at the first failure. Keys in the call that no spec names
// are ignored. If command c lacks its required key k, the error reads: invalid args `k` for
// command `c`: command c missing required key k.
Result<CommandArgs> read_command_args(std::string_view command, std::span<const ArgSpec> specs,
                                      const json::Value& arguments, bool bytes_payload) {
  CommandArgs args;
  for (const ArgSpec& spec : specs) {
    // Being inside the loop, this check lets a command without specs accept a bytes payload.
    if (bytes_payload) {
      return invalid_args(spec.key, command,
                          fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                      command, spec.key));
    }
    const json::Value* v = arguments.find(spec.key);
    // Null counts as absent only for an optional key; for a required one it goes on to the reader.
    // An omitted optional key is not added to args, so the body has to test for it.
    if (v == nullptr || (spec.optional && v->is_null())) {
      if (spec.optional) continue;
      return invalid_args(spec.key, command, fmt::format("command {} missing required key {}", command, spec.key));
    }
    auto read = read_arg(spec, *v);
    if (!read) return invalid_args(spec.key, command, read.error().message);
    args.add(spec.key, std::move(*read));
  }
  return args;
}

// ---------------------------------------------------------------- replies

CommandReply reply_value(const json::Value& value) { return json::write_compact(value, json::KeyOrder::sorted); }

CommandReply reply_config(const kr::core::Config& config) { return kr::core::write_config_json(config); }

void CommandContext::emit(std::string_view event, std::string payload_json) const {
  if (!on_ui) return;
  // The task may run after emit has returned, so it owns copies of the name and payload. The
  // window is looked up inside the task, and the event is dropped if there is none by then.
  on_ui([event = std::string(event), payload = std::move(payload_json)](Shell& app) {
    if (ShellWindow* window = main_window(app)) (void)window->emit(event, payload);
  });
}

// ---------------------------------------------------------------- the table

void CommandTable::add(CommandRow row) {
  if (find(row.name) != nullptr) throw std::logic_error("command registered twice: " + std::string(row.name));
  if (!row.body) throw std::logic_error("command without a body: " + std::string(row.name));
  // Each row has its own allocation, so its address stays the same when rows_ grows or the table
  // is moved. The references held by posted jobs depend on this.
  rows_.push_back(std::make_unique<CommandRow>(std::move(row)));
}

const CommandRow* CommandTable::find(std::string_view name) const {
  for (const auto& row : rows_) {
    if (row->name == name) return row.get();
  }
  return nullptr;
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  out.reserve(rows_.size());
  for (const auto& row : rows_) out.push_back(row->name);
  return out;
}

// ---------------------------------------------------------------- dispatching

namespace {

void answer(const ReplyChannel& reply, CommandReply result) {
  if (result) {
    reply.resolve(std::move(*result));
  } else {
    reply.reject(std::move(result.error().message));
  }
}

std::string thread_name() {
  char name[32];
  kr::core::platform::current_thread_name(name, sizeof name);
  return name;
}

// Runs a body at a thread entry: whatever it throws becomes a described
// failure (and a crash report) instead of ending the process.
template <class OnFailure>
CommandReply run_guarded(const CommandRow& row, CommandContext& context, const DispatcherOptions& options,
                         OnFailure&& on_failure) {
  // The normal path returns from inside the try, so everything after the handlers runs only when
  // the body threw.
  std::string description;
  try {
    return row.body(context);
  } catch (const std::exception& e) {
    description = fmt::format("task running `{}` ended abnormally: {}", row.name, e.what());
  } catch (...) {
    description = fmt::format("task running `{}` ended abnormally", row.name);
  }
  if (options.report_crash) {
    options.report_crash(description, thread_name());
  } else {
    report_caught_failure(description.c_str(), thread_name().c_str());
  }
  // The caller words the reply: run_sync passes the description on unchanged, run_async lets the
  // row decide through worker_failed.
  return on_failure(description);
}

// Bodies may always post window tasks; without an application they go nowhere.
std::function<void(std::function<void(Shell&)>)> ui_or_nothing(std::function<void(std::function<void(Shell&)>)> on_ui) {
  if (on_ui) return on_ui;
  return [](std::function<void(Shell&)>) {};
}

// Tries the row's own function first, then its text, then the plain description.
CommandReply worker_failed(const CommandRow& row, std::string_view description) {
  if (row.worker_failure_reply) return row.worker_failure_reply(description);
  if (row.worker_failure.empty()) return kr::core::fail(std::string(description));
  // The text is known only at run time, so fmt cannot check it while compiling. It is given one
  // argument: "failed: {}" with "boom" gives "failed: boom".
  return kr::core::fail(fmt::format(fmt::runtime(row.worker_failure), description));
}

}  // namespace

// The runtime takes its thread counts from options_, because the options parameter has already
// been moved from. So options_ must be declared before runtime_.
Dispatcher::Dispatcher(CommandTable table, DispatcherOptions options)
    : table_(std::move(table)),
      options_(std::move(options)),
      queue_(std::make_unique<SerialQueue>("kr-commands")),
      runtime_(std::make_unique<TaskRuntime>(options_.async_workers, options_.blocking_threads)) {}

// Both resets must finish before table_ and options_ go, since running bodies still use them. The
// queue also runs the jobs it already holds before its thread ends.
Dispatcher::~Dispatcher() {
  // The runtime first: an async body may still be running; then the queue.
  runtime_.reset();
  queue_.reset();
}

// On false the call is untouched and still belongs to the caller. On true it has been moved from,
// and true only means the command was accepted; success or failure arrives through the reply.
bool Dispatcher::invoke(CommandCall& call) {
  const CommandRow* row = table_.find(call.name);
  if (row == nullptr) return false;
  if (row->mode == CommandMode::sync) {
    run_sync(*row, std::move(call));
  } else {
    run_async(*row, std::move(call));
  }
  return true;
}

void Dispatcher::run_sync(const CommandRow& row, CommandCall call) {
  // Sync commands run one at a time in posting order, on the queue's thread and not the caller's,
  // so a slow body delays those behind it. The lambda is mutable because it moves parts out of
  // call.
  queue_->post([this, &row, call = std::move(call)]() mutable {
    auto args = read_command_args(row.name, row.args, call.arguments, call.bytes_payload);
    if (!args) return answer(call.reply, std::unexpected(std::move(args.error())));
    CommandContext context{row.name, std::move(*args), ui_or_nothing(std::move(call.on_ui))};
    answer(call.reply, run_guarded(row, context, options_, [](std::string_view description) -> CommandReply {
             return kr::core::fail(std::string(description));
           }));
  });
}

void Dispatcher::run_async(const CommandRow& row, CommandCall call) {
  runtime_->spawn([this, &row, call = std::move(call)]() mutable {
    auto args = read_command_args(row.name, row.args, call.arguments, call.bytes_payload);
    if (!args) return answer(call.reply, std::unexpected(std::move(args.error())));
    // The inner lambda is not mutable and sees its captures as const; the shared_ptr still gives
    // the body a context it can change.
    auto context = std::make_shared<CommandContext>(
        CommandContext{row.name, std::move(*args), ui_or_nothing(std::move(call.on_ui))});
    // The body moves to a blocking thread so that a long wait does not hold up a task worker.
    runtime_->spawn_blocking([this, &row, context, reply = std::move(call.reply)] {
      answer(reply, run_guarded(row, *context, options_,
                                [&row](std::string_view description) { return worker_failed(row, description); }));
    });
  });
}

bool invoke_handler(CommandCall& call) {
  // Never destroyed: a body still waiting on the engine must not hold up exit.
  static Dispatcher* const dispatcher = new Dispatcher(build_command_table(default_command_services()));
  return dispatcher->invoke(call);
}

}  // namespace kr::app
