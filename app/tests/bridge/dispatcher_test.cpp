// The dispatcher over tables of its own: argument reading by type, the
// answers of unknown names, the serial queue's order and the task runtime's
// handling of a body that throws.
#include "kr/app/bridge/dispatcher.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <latch>
#include <thread>

#include "kr/core/model/settings.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"
#include "support/fake_ui.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using testing::call;
using testing::start_call;

// Builds the whole message around a detail. The key "tag", the command "fast" and the detail
// "command fast missing required key tag" give "invalid args `tag` for command `fast`: command
// fast missing required key tag". Test cases can therefore hold the detail alone.
std::string args_error(std::string_view key, std::string_view cmd, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, detail);
}

// One argument read from one JSON object. When ok is true, expected is compared with the value
// that was read; when false, it is wrapped by args_error and compared with the error message.
struct ArgCase {
  const char* what;
  ArgSpec spec;
  const char* args;
  const char* expected;  // the value read, as compact JSON ("-" for not given), or the error's detail
  bool ok;
};

// Each case reads one argument through the row machinery and shows what the body would see.
std::string seen(const CommandArgs& a, const ArgSpec& spec) {
  namespace json = kr::core::json;
  // Takes the pointer that find returns, null meaning the argument was not given. Values are
  // printed as JSON, so the text `a b` appears with its quotes and cannot be mistaken for the "-"
  // of an absent one.
  auto show = [](const auto* v) -> std::string {
    if (v == nullptr) return "-";
    auto text = json::to_json_compact(*v);
    return text ? *text : "<unwritable>";
  };
  // The type asked for in each branch has to be the one the argument's reader stores, so a new
  // ArgType needs its own branch here. Without one the result is "?" and the case fails.
  switch (spec.type) {
    case ArgType::text:
      return show(a.find<std::string>(spec.key));
    case ArgType::boolean:
      return show(a.find<bool>(spec.key));
    case ArgType::u32:
      return show(a.find<std::uint32_t>(spec.key));
    case ArgType::u64:
      return show(a.find<std::uint64_t>(spec.key));
    case ArgType::number:
      return show(a.find<double>(spec.key));
    case ArgType::number_f32:
      return show(a.find<float>(spec.key));
    case ArgType::texts:
      return show(a.find<std::vector<std::string>>(spec.key));
    case ArgType::enumeration:
      // Fits the enumeration cases below, which all use UiTheme; a case with another enumeration
      // would need a lookup of its own.
      return show(a.find<kr::core::UiTheme>(spec.key));
    case ArgType::object:
      return show(a.find<kr::core::json::Value>(spec.key));
  }
  return "?";
}

// The reader handed to object_arg. It passes an object through unchanged; for anything else its
// error text becomes the detail of the argument error, as the `[1]` case shows.
kr::core::Result<kr::core::json::Value> any_object(const kr::core::json::Value& v) {
  if (v.if_object() == nullptr) return kr::core::fail("expected an object");
  return v;
}

// The cases sit on the edges of each type. 4294967295 is the largest u32 and one more is an
// invalid value, while 1.0 and 1e2 are invalid types, since a floating point number is refused
// even when it is whole. A null counts as not given for an optional argument but is an error for a
// required one.
TEST(CommandArgs, ReadEachTypeByItsRules) {
  const ArgCase cases[] = {
      {"text", text_arg("id"), R"({"id":"a b"})", R"("a b")", true},
      {"text refuses a number", text_arg("id"), R"({"id":5})", "invalid type: integer `5`, expected a string", false},
      {"required null is a type error", text_arg("id"), R"({"id":null})", "invalid type: null, expected a string",
       false},
      {"optional null is not given", optional_text_arg("title"), R"({"title":null})", "-", true},
      {"optional absent is not given", optional_text_arg("title"), R"({})", "-", true},
      {"boolean", bool_arg("on"), R"({"on":false})", "false", true},
      {"boolean refuses 0", bool_arg("on"), R"({"on":0})", "invalid type: integer `0`, expected a boolean", false},
      {"u32 maximum", u32_arg("n"), R"({"n":4294967295})", "4294967295", true},
      {"u32 refuses one more", u32_arg("n"), R"({"n":4294967296})", "invalid value: integer `4294967296`, expected u32",
       false},
      {"u32 refuses 1.0", u32_arg("n"), R"({"n":1.0})", "invalid type: floating point `1.0`, expected u32", false},
      {"u32 refuses 1e2", u32_arg("n"), R"({"n":1e2})", "invalid type: floating point `100.0`, expected u32", false},
      {"u32 refuses -1", u32_arg("n"), R"({"n":-1})", "invalid value: integer `-1`, expected u32", false},
      {"u64 maximum", optional_u64_arg("id"), R"({"id":18446744073709551615})", "18446744073709551615", true},
      {"u64 refuses a negative", optional_u64_arg("id"), R"({"id":-3})", "invalid value: integer `-3`, expected u64",
       false},
      {"u64 refuses a fraction", optional_u64_arg("id"), R"({"id":2.5})",
       "invalid type: floating point `2.5`, expected u64", false},
      {"number takes integers", number_arg("lat"), R"({"lat":-33})", "-33.0", true},
      {"f32", f32_arg("o"), R"({"o":0.65})", "0.65", true},
      {"texts", texts_arg("ids"), R"({"ids":["a","b"]})", R"(["a","b"])", true},
      {"texts refuses a mixed list", texts_arg("ids"), R"({"ids":["a",1]})",
       "invalid type: integer `1`, expected a string", false},
      {"enumeration", enum_arg<kr::core::UiTheme>("theme"), R"({"theme":"eyecare"})", R"("eyecare")", true},
      {"enumeration refuses an unknown name", enum_arg<kr::core::UiTheme>("theme"), R"({"theme":"blue"})",
       "unknown variant `blue`, expected one of `dark`, `light`, `eyecare`, `system`", false},
      {"object by the body's reader", object_arg<kr::core::json::Value, any_object>("input"), R"({"input":[1]})",
       "expected an object", false},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto args = kr::core::json::parse(c.args);
    ASSERT_TRUE(args);
    // The single spec is viewed as a list of one. The final false says that the payload is JSON
    // and not raw bytes.
    auto read = read_command_args("cmd", std::span(&c.spec, 1), *args, false);
    // ASSERT, because the branches below use the value or the error according to c.ok. The message
    // shows whichever of the two was actually returned.
    ASSERT_EQ(read.has_value(), c.ok) << (read ? seen(*read, c.spec) : read.error().message);
    if (c.ok) {
      EXPECT_EQ(seen(*read, c.spec), c.expected);
    } else {
      EXPECT_EQ(read.error().message, args_error(c.spec.key, "cmd", c.expected));
    }
  }
}

// Specs are read in their order and the first error is the one reported. The JSON member `id` has
// no spec and causes no error, and a bytes payload fails on the first required key, whatever the
// parsed object holds.
TEST(CommandArgs, StopAtTheFirstBadArgumentAndIgnoreExtraMembers) {
  const ArgSpec specs[] = {bool_arg("paused"), optional_u32_arg("minutes")};
  // Dereferences the result unchecked, so the texts passed in must be valid JSON.
  auto parse = [](const char* text) { return *kr::core::json::parse(text); };
  // `paused` missing: `minutes`, which is bad too, is never read.
  auto missing = read_command_args("engine_pause", specs, parse(R"({"minutes":1.5})"), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            args_error("paused", "engine_pause", "command engine_pause missing required key paused"));
  auto extra = read_command_args("engine_pause", specs, parse(R"({"paused":true,"id":"x"})"), false);
  ASSERT_TRUE(extra);
  EXPECT_TRUE(extra->get<bool>("paused"));
  // Raw bytes carry no keys at all.
  auto bytes = read_command_args("engine_pause", specs, parse("{}"), true);
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().message,
            args_error("paused", "engine_pause",
                       "command engine_pause expected a value for key paused but the IPC call used a bytes payload"));
  EXPECT_TRUE(read_command_args("app_info", {}, parse("{}"), true)) << "a command without arguments reads none";
}

// Collects entries from command bodies that run on other threads. Only add takes the lock; order
// is read directly, which is sound once the answers of the calls that write to it have arrived.
struct Recorded {
  std::mutex mutex;
  std::vector<std::string> order;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    order.push_back(std::move(s));
  }
};

// Names are matched whole and exactly: another letter case, a space at either end, a prefix and a
// longer name all miss.
TEST(Dispatcher, UnknownNamesAreLeftToTheShell) {
  CommandTable table;
  table.add({"get_config", CommandMode::sync, {}, [](CommandContext&) { return reply_null(); }});
  Dispatcher dispatcher(std::move(table));
  for (const char* name : {"Get_Config", "get_config ", " get_config", "get", "get_config_x", ""}) {
    SCOPED_TRACE(name);
    auto started = start_call(dispatcher, name);
    EXPECT_FALSE(started.handled);
    EXPECT_FALSE(started.call.reply.answered());
    // An unhandled call keeps its name and its unanswered reply, so the shell can still deal with
    // it.
    EXPECT_EQ(started.call.name, name);
  }
  // The counterpart to the misses: the exact name is answered, and an argument the row does not
  // declare is ignored.
  EXPECT_EQ(call(dispatcher, "get_config", R"({"id":"ignored"})").payload, "null");
}

// The slow body holds the serial queue until the latch opens, so the calls made after it must wait
// their turn. The answers and the recorded order then show that calls ran in the order they were
// made.
TEST(Dispatcher, SyncCommandsRunOffTheCallersThreadInCallOrder) {
  // The latch and the recorder are declared before the dispatcher and so destroyed after it; the
  // command bodies hold references to both.
  std::latch release(1);
  Recorded recorded;
  CommandTable table;
  table.add({"slow", CommandMode::sync, {text_arg("tag")}, [&](CommandContext& c) {
               release.wait();
               recorded.add(c.args.get<std::string>("tag"));
               return reply_value(kr::core::json::Value(c.args.get<std::string>("tag")));
             }});
  table.add({"fast", CommandMode::sync, {text_arg("tag")}, [&](CommandContext& c) {
               recorded.add(c.args.get<std::string>("tag"));
               return reply_null();
             }});
  Dispatcher dispatcher(std::move(table));
  // The first body blocks; the caller (the UI thread) is not held up by it.
  auto first = start_call(dispatcher, "slow", R"({"tag":"1"})");
  // Lacks its `tag`, so the body never runs. The call is answered with an error and leaves no
  // entry in the recorded order.
  auto bad = start_call(dispatcher, "fast", R"({})");
  auto second = start_call(dispatcher, "fast", R"({"tag":"2"})");
  ASSERT_TRUE(first.handled && bad.handled && second.handled);
  // An empty result after 50 ms means the call is still queued behind the slow one.
  EXPECT_FALSE(second.answer.wait(std::chrono::milliseconds(50)));
  // Has to come before the waits below, since the slow body cannot finish until the count reaches
  // zero.
  release.count_down();
  EXPECT_EQ(first.answer.wait()->payload, R"("1")");
  EXPECT_EQ(bad.answer.wait()->payload, args_error("tag", "fast", "command fast missing required key tag"));
  EXPECT_EQ(second.answer.wait()->payload, "null");
  EXPECT_EQ(recorded.order, (std::vector<std::string>{"1", "2"}));
}

// While one sync body is held by the latch, an async command still runs to its end: 21 goes in and
// 42 comes back. This would hang or fail if async commands shared the serial queue.
TEST(Dispatcher, AsyncCommandsAnswerWhenTheyEndAndDoNotWaitForSyncOnes) {
  std::latch release(1);
  CommandTable table;
  table.add({"blocked", CommandMode::sync, {}, [&](CommandContext&) {
               release.wait();
               return reply_null();
             }});
  table.add({"lookup",
             CommandMode::async,
             {u32_arg("n")},
             [](CommandContext& c) { return reply_value(kr::core::json::Value(c.args.get<std::uint32_t>("n") * 2)); },
             "查询线程异常: {}"});
  Dispatcher dispatcher(std::move(table));
  auto blocked = start_call(dispatcher, "blocked");
  EXPECT_EQ(call(dispatcher, "lookup", R"({"n":21})").payload, "42");
  // Argument errors of an async command come from its task, after invoke returned.
  auto bad = start_call(dispatcher, "lookup", R"({"n":"x"})");
  EXPECT_TRUE(bad.handled);
  EXPECT_EQ(bad.answer.wait()->payload, args_error("n", "lookup", "invalid type: string \"x\", expected u32"));
  // Still unanswered, which proves that both lookups finished while the sync body was waiting.
  EXPECT_EQ(blocked.answer.count(), 0u);
  release.count_down();
  EXPECT_TRUE(blocked.answer.wait()->ok);
}

// Covers three kinds of row with the same throwing body: an async row with a failure text, an
// async row with a failure reply, and a sync row.
TEST(Dispatcher, ABodyThatThrowsAnswersItsFailureTextAndWritesACrashReport) {
  const kr::testing::TempDir home;
  // Set before the first call, because the crash reports are looked for under this temporary
  // folder further down.
  setenv("XDG_DATA_HOME", home.path().c_str(), 1);
  CommandTable table;
  // The return type is spelled out because the body only throws; without it the lambda would
  // return void and not fit a command body.
  auto thrower = [](CommandContext&) -> CommandReply { throw std::runtime_error("disk on fire"); };
  table.add({"export_krp", CommandMode::async, {}, thrower, "导出壁纸包线程异常: {}"});
  // The failure text is left empty and the last member supplies the answer instead. It returns a
  // value, so the caller sees a successful reply although the body threw.
  table.add({"check_library_health", CommandMode::async, {}, thrower, {}, [](std::string_view) -> CommandReply {
               return std::string(R"({"checked":0})");
             }});
  table.add({"sync_thrower", CommandMode::sync, {}, thrower});
  Dispatcher dispatcher(std::move(table));

  const Answer exported = call(dispatcher, "export_krp");
  EXPECT_FALSE(exported.ok);
  // The `{}` of the row's text is replaced by the task's own message, which ends with the text of
  // the exception.
  EXPECT_EQ(exported.payload, "导出壁纸包线程异常: task running `export_krp` ended abnormally: disk on fire");
  // A row whose body says what a failed worker answers.
  const Answer health = call(dispatcher, "check_library_health");
  EXPECT_TRUE(health.ok);
  EXPECT_EQ(health.payload, R"({"checked":0})");
  EXPECT_FALSE(call(dispatcher, "sync_thrower").ok);
  // The process goes on, and each failure left a report in the data folder's crashes folder.
  std::vector<std::string> reports;
  for (const auto& e : fs::directory_iterator(fs::path(home.path()) / "Korvendal" / "crashes")) {
    reports.push_back(kr::testing::slurp(e.path().string()));
  }
  ASSERT_FALSE(reports.empty());
  bool found = false;
  // The folder is listed in no particular order and holds reports of several failures, so each one
  // is searched. All three texts must stand in the same report; the role in one and the exception
  // in another do not count.
  for (const std::string& r : reports) {
    found = found || (r.find("Role: ui") != std::string::npos && r.find("disk on fire") != std::string::npos &&
                      r.find("Thread: kr-blocking") != std::string::npos);
  }
  EXPECT_TRUE(found) << reports.front();
}

// The poster given here only counts the tasks and drops them, so no shell is needed and the empty
// task never runs.
TEST(Dispatcher, WindowTasksGoThroughTheCallsUiPoster) {
  // Atomic because the command body runs off the test's thread and may post from there.
  std::atomic<int> posted{0};
  CommandTable table;
  table.add({"theme", CommandMode::sync, {}, [](CommandContext& c) {
               c.on_ui([](Shell&) {});
               return reply_null();
             }});
  Dispatcher dispatcher(std::move(table));
  auto started = start_call(dispatcher, "theme", "{}", false, [&](std::function<void(Shell&)>) { ++posted; });
  // The body posts before it replies, so once the answer is in, the count is final.
  ASSERT_TRUE(started.answer.wait());
  EXPECT_EQ(posted.load(), 1);
}

// The command posts from its own task, and the fake UI records each event with the thread it
// arrived on. Order is checked through the running number in the payload: event 3 must carry
// {"n":3}.
TEST(Dispatcher, AppEventsReachTheMainWindowOnTheUiThreadInCallOrder) {
  CommandTable table;
  table.add({"progress", CommandMode::async, {u32_arg("count")}, [](CommandContext& c) {
               for (std::uint32_t i = 0; i < c.args.get<std::uint32_t>("count"); ++i) {
                 // Doubled braces come out as single ones in fmt, so i = 3 gives {"n":3}.
                 c.emit("kr://progress", fmt::format(R"({{"n":{}}})", i));
               }
               return reply_null();
             }});
  Dispatcher dispatcher(std::move(table));
  testing::FakeUi ui;
  auto started = start_call(dispatcher, "progress", R"({"count":40})", false, ui.poster());
  ASSERT_TRUE(started.answer.wait());
  // The answer shows only that the body has returned. The events travel through the poster, so
  // they are drained before the list is read.
  ui.drain();
  const auto ui_thread = ui.ui_thread();
  ASSERT_EQ(ui.events().size(), 40u);
  for (std::size_t i = 0; i < ui.events().size(); ++i) {
    const auto& heard = ui.events()[i];
    EXPECT_EQ(heard.event, "kr://progress");
    EXPECT_EQ(heard.payload, fmt::format(R"({{"n":{}}})", i));
    EXPECT_EQ(heard.thread, ui_thread) << "the window was touched off the UI thread";
  }

  // No window "main", or no application at all: the events go nowhere and
  // the command still answers.
  ui.remove_main_window();
  // This call still has a poster but no window to reach; the next one is made without any poster.
  // Both must answer null all the same.
  auto windowless = start_call(dispatcher, "progress", R"({"count":2})", false, ui.poster());
  EXPECT_EQ(windowless.answer.wait()->payload, "null");
  EXPECT_EQ(call(dispatcher, "progress", R"({"count":2})").payload, "null");
  ui.drain();
  // The 40 events of the first call remain, and the two later calls added none.
  EXPECT_EQ(ui.events().size(), 40u);
}

// The second row is refused even though it equals the first, so a name clash shows up while the
// table is being built and not when a command is called.
TEST(CommandTable, RefusesANameTwice) {
  CommandTable table;
  table.add({"get_config", CommandMode::sync, {}, [](CommandContext&) { return reply_null(); }});
  EXPECT_THROW(table.add({"get_config", CommandMode::sync, {}, [](CommandContext&) { return reply_null(); }}),
               std::logic_error);
}

}  // namespace
}  // namespace kr::app
