// Resolves schedules natively for the front end's tests, so that the page's
// own resolver is checked against this one and the two cannot drift apart.
//   stdin:  [{"config": {...}, "unixSecs": N, "rotation": N}, ...]
//   stdout: [{"assignments": [...], "label": "..." | null}, ...]
// Each moment is read in this machine's local time zone, as the page reads it.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "kr/core/json/json.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/platform/local_time.hpp"
#include "kr/core/time/scheduler.hpp"

namespace {

using kr::core::json::Value;

int fail(const std::string& message) {
  std::fprintf(stderr, "kr_schedule_table: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main() {
  const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  auto cases = kr::core::json::parse(input);
  if (!cases) return fail(cases.error().message);
  const auto* list = cases->if_array();
  if (list == nullptr) return fail("the input is not a list of cases");

  Value out = Value::array();
  for (const Value& c : *list) {
    const Value* config_value = c.find("config");
    const Value* secs_value = c.find("unixSecs");
    const Value* rotation_value = c.find("rotation");
    if (config_value == nullptr || secs_value == nullptr || !secs_value->as_i64()) {
      return fail("a case lacks config or unixSecs");
    }
    auto config = kr::core::config_from_value(*config_value);
    if (!config) return fail(config.error().message);
    const std::int64_t secs = *secs_value->as_i64();
    const auto time = kr::core::schedule_time_at(secs, kr::core::platform::local_utc_offset_seconds(secs));
    const std::uint64_t rotation = rotation_value ? rotation_value->as_u64().value_or(0) : 0;
    const auto start = kr::core::effective_assignments(*config);
    const auto decision = kr::core::resolve_schedule(*config, start.layout, start.assignments, time, rotation);

    Value row = Value::object();
    auto assignments = kr::core::to_json_value(decision.assignments);
    if (!assignments) return fail(assignments.error().message);
    row["assignments"] = std::move(*assignments);
    row["label"] = decision.label ? Value(*decision.label) : Value(nullptr);
    out.push_back(std::move(row));
  }
  std::cout << kr::core::json::write_compact(out) << '\n';
  return 0;
}
