/*
 * Reads and writes the scene configuration as JSON and turns a month and day into a real date for
 * a given year.
 */
#include "kr/core/model/scene.hpp"

namespace kr::core {

SceneConfig default_scene_config() { return SceneConfig{}; }

Result<std::optional<SceneConfig>> read_scene_config_json(std::string_view text) {
  return from_json_text<std::optional<SceneConfig>>(text);
}

Result<std::optional<SceneConfig>> scene_config_from_value(const json::Value& v) {
  return from_json_value<std::optional<SceneConfig>>(v);
}

// Adds the scene as a member of an object the caller has already begun and must still end.
bool write_scene_field(json::Writer& w, json::Writer::Frame& object, const SceneConfig& scene) {
  w.key(object, "scene");
  return json::Codec<SceneConfig>::write(w, scene);
}

std::optional<std::chrono::year_month_day> date_in_year(std::uint32_t month, std::uint32_t day,
                                                        std::int32_t year) noexcept {
  namespace ch = std::chrono;
  // chrono leaves values outside these ranges unspecified, so check first.
  if (year < static_cast<int>(ch::year::min()) || year > static_cast<int>(ch::year::max())) return std::nullopt;
  if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  const ch::year_month_day date{ch::year{year}, ch::month{month}, ch::day{day}};
  if (date.ok()) return date;
  // 29 February falls back to the 28th in a common year, so 2023 gives 2023-02-28. Other
  // impossible dates, such as 31 April, give no date.
  if (month == 2 && day == 29) return ch::year_month_day{ch::year{year}, ch::February, ch::day{28}};
  return std::nullopt;
}

}  // namespace kr::core
