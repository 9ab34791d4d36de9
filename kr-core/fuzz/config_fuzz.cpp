// Any bytes: the document readers agree, every document that reads writes
// back to the same document, and cleaning the program rules keeps its
// promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "kr/core/json/json.hpp"
#include "kr/core/model/app_rules.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/model/text.hpp"

namespace {

// Turns a broken promise into an abort, which the fuzzer reports as a crash. Each input goes
// through two readers that must both accept or both refuse it. A refusal ends the run there, while
// an accepted config has its rules checked and is then written in two styles and read again.
void check(bool ok) {
  if (!ok) std::abort();
}

// Takes a copy, so normalizing here leaves the caller's config unchanged for the round trips that
// follow.
void check_rules(kr::core::Settings settings) {
  kr::core::normalize_app_rules(settings);
  check(settings.app_rules.size() <= 64);
  std::set<std::tuple<std::string, int, int>> seen;
  for (const kr::core::AppRule& r : settings.app_rules) {
    check(kr::core::trim_white_space(r.process) == r.process);
    check(kr::core::utf8_prefix(r.process, 260) == r.process);
    const std::string name = kr::core::normalize_process_name(r.process);
    check(!name.empty());
    // Two rules for one program may both stay if their condition or action differs.
    check(seen.emplace(name, static_cast<int>(r.condition), static_cast<int>(r.action)).second);
    check(!kr::core::is_blank(r.id));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto text = kr::core::read_config_json(bytes);
  const auto parsed = kr::core::json::parse(bytes);
  const auto value = parsed ? kr::core::config_from_value(*parsed) : decltype(text)(std::unexpected(parsed.error()));
  check(text.has_value() == value.has_value());
  if (!text) return 0;
  check(*text == *value);
  check_rules(text->settings);
  const auto pretty = kr::core::to_json_pretty(*text);
  const auto compact = kr::core::write_config_json(*text);
  check(pretty.has_value() && compact.has_value());
  // A failed read compares unequal to the config, so it aborts too.
  check(kr::core::read_config_json(*pretty) == *text);
  check(kr::core::read_config_json(*compact) == *text);
  return 0;
}
