#include "kr/core/model/settings.hpp"

namespace kr::core {

Settings default_settings() { return Settings{}; }

Result<TaskbarStyle> taskbar_style_from_name(std::string_view name) {
  // Reading the name as a JSON string gives the enumeration's own lookup and
  // its "unknown variant" message listing every accepted name.
  return from_json_value<TaskbarStyle>(json::Value(name));
}

std::string_view taskbar_style_name(TaskbarStyle style) {
  for (const auto& n : json::Describe<TaskbarStyle>::names)
    if (!n.alias && n.value == style) return n.name;
  return "system";
}

Result<TaskbarStyle> taskbar_style_from_value(const json::Value& value) { return from_json_value<TaskbarStyle>(value); }

Result<UiTheme> ui_theme_from_value(const json::Value& value) { return from_json_value<UiTheme>(value); }

}  // namespace kr::core
