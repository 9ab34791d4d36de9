/*
 * Registers two asynchronous commands that read the state of the system, the running applications
 * and the track now playing, and answer in JSON. Each has a second function that ignores its text
 * argument and returns the same empty record that the first one falls back to.
 */
#include "kr/app/commands/system_query_commands.hpp"

#include "kr/engine/policy/running_apps.hpp"
#include "kr/engine/scene/now_playing.hpp"

namespace kr::app {

namespace {

// When the value cannot be turned into text, the fallback goes out in its place, so it must be
// valid JSON of the same shape.
template <class T>
CommandReply record_or(const T& value, const char* fallback) {
  auto text = kr::core::json::to_json_compact(value);
  return text ? std::move(*text) : std::string(fallback);
}

const char* const empty_now_playing = R"({"title":"","artist":"","album":"","playing":false,"sourceApp":""})";

}  // namespace

void register_system_query_commands(CommandTable& table, const CommandServices&) {
  table.add({"list_running_apps",
             CommandMode::async,
             {},
             [](CommandContext&) { return record_or(kr::engine::list_running_apps(), "[]"); },
             {},
             [](std::string_view) -> CommandReply { return std::string("[]"); }});
  table.add({"media_now_playing",
             CommandMode::async,
             {},
             [](CommandContext&) { return record_or(kr::engine::query_now_playing(), empty_now_playing); },
             {},
             [](std::string_view) -> CommandReply { return std::string(empty_now_playing); }});
}

}  // namespace kr::app
