#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/json/json_codec.hpp"

namespace kr::core {

struct Settings;

enum class AppRuleCondition : std::uint8_t { foreground, running };
enum class AppRuleAction : std::uint8_t { pause, mute, keepRunning };

// One per-program rule of `Settings.app_rules`.
struct AppRule {
  std::string id;
  std::string process;  // as the user gave it; compared only normalised
  AppRuleCondition condition = AppRuleCondition::foreground;
  AppRuleAction action = AppRuleAction::pause;
  bool enabled = true;

  friend bool operator==(const AppRule&, const AppRule&) = default;
};

// The form in which program names are compared: the lower-case executable
// name without folder, surrounding quotes or one ".exe". May be empty.
std::string normalize_process_name(std::string_view name);

// Cleans `settings.app_rules` before a document from the front end is stored:
// trimmed names of at most 260 characters, no empty or repeated rules, no
// blank ids, at most 64 rules.
void normalize_app_rules(Settings& settings);

// The list-level step of normalize_app_rules.
std::vector<AppRule> normalized_app_rules(const std::vector<AppRule>& rules);

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::AppRuleCondition> {
  static constexpr std::array names{
      enum_name("foreground", AppRuleCondition::foreground),
      enum_name("running", AppRuleCondition::running),
  };
};

template <>
struct kr::core::json::Describe<kr::core::AppRuleAction> {
  static constexpr std::array names{
      enum_name("pause", AppRuleAction::pause),
      enum_name("mute", AppRuleAction::mute),
      enum_name("keepRunning", AppRuleAction::keepRunning),
  };
};

template <>
struct kr::core::json::Describe<kr::core::AppRule> {
  static constexpr std::string_view name = "AppRule";
  static constexpr auto fields = std::tuple{
      field("id", &AppRule::id),         field("process", &AppRule::process), field("condition", &AppRule::condition),
      field("action", &AppRule::action), field("enabled", &AppRule::enabled),
  };
};
