/*
 * Cleans a list of per-application rules, reducing process names to a common form for comparison
 * while keeping the text as entered. Each rule is trimmed, shortened, normalised and tested for
 * duplicates in that order, and the first of equal rules wins.
 */
#include "kr/core/model/app_rules.hpp"

#include <fmt/format.h>

#include <string_view>
#include <unordered_set>

#include "kr/core/model/settings.hpp"
#include "kr/core/model/text.hpp"

namespace kr::core {

namespace {

constexpr std::size_t kMaxRules = 64;
constexpr std::size_t kMaxProcessChars = 260;

std::string_view strip_quotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

std::string_view base_name(std::string_view s) {
  const auto pos = s.find_last_of("\\/");
  return pos == std::string_view::npos ? s : s.substr(pos + 1);
}

// Key of the duplicate test: the normalised name with condition and action
// packed in front (both fit a byte), so one string hash serves the triple.
std::string rule_key(const std::string& name, const AppRule& rule) {
  std::string key;
  key.reserve(name.size() + 2);
  key.push_back(static_cast<char>(rule.condition));
  key.push_back(static_cast<char>(rule.action));
  key += name;
  return key;
}

}  // namespace

std::string normalize_process_name(std::string_view name) {
  std::string_view s = trim_white_space(name);
  // Quotes go before the path is cut, or a closing one would hide the extension: "C:\Apps\Foo.EXE"
  // in quotes becomes foo. A bare .exe becomes empty.
  s = strip_quotes(s);
  s = trim_white_space(base_name(s));
  std::string lower = to_lower_unicode(s);
  constexpr std::string_view ext = ".exe";
  if (lower.size() >= ext.size() && std::string_view(lower).ends_with(ext)) lower.resize(lower.size() - ext.size());
  return lower;
}

std::vector<AppRule> normalized_app_rules(const std::vector<AppRule>& rules) {
  std::vector<AppRule> kept;
  std::unordered_set<std::string> seen;
  // The limit counts kept rules, so blank and duplicate entries do not use it up.
  for (std::size_t i = 0; i < rules.size() && kept.size() < kMaxRules; ++i) {
    const AppRule& rule = rules[i];
    const std::string_view stored = utf8_prefix(trim_white_space(rule.process), kMaxProcessChars);
    std::string name = normalize_process_name(stored);
    if (name.empty()) continue;
    if (!seen.insert(rule_key(name, rule)).second) continue;
    AppRule out = rule;
    out.process = std::string(stored);
    // The index is the position in the input, so two ids made here in one pass cannot be equal.
    if (is_blank(rule.id)) out.id = fmt::format("app-rule-{}-{}", i, name);
    kept.push_back(std::move(out));
  }
  return kept;
}

void normalize_app_rules(Settings& settings) { settings.app_rules = normalized_app_rules(settings.app_rules); }

}  // namespace kr::core
