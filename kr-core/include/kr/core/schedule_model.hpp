/*
 * Holds the stored choices of which wallpaper shows when, as plain values that compare member by
 * member. A ScheduleConfig carries rules, day-phase slots and a playlist side by side, each source
 * with its own switch. Nothing here evaluates or checks them; resolve_schedule does so for a given
 * ScheduleTime.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kr/core/monitor_layout.hpp"

namespace kr::core {

// Day-phase wallpapers at a place (`ScheduleConfig.solar`).
struct SolarSlots {
  bool enabled = false;
  double latitude = 39.9042;
  double longitude = 116.4074;
  // Separate from the coordinates: changing this text alone leaves latitude and longitude as they
  // were.
  std::string city = "北京";
  std::optional<std::string> dawn_wallpaper_id;
  std::optional<std::string> day_wallpaper_id;
  std::optional<std::string> dusk_wallpaper_id;
  std::optional<std::string> night_wallpaper_id;

  friend bool operator==(const SolarSlots&, const SolarSlots&) = default;
};

// The days on which a rule applies, tagged by "triggerType" in JSON. Values
// outside the calendar (month 13, weekday 9) are kept and never match.
struct RuleTrigger {
  struct ExactDate {
    std::int32_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    friend bool operator==(const ExactDate&, const ExactDate&) = default;
  };
  struct AnnualDate {
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    friend bool operator==(const AnnualDate&, const AnnualDate&) = default;
  };
  struct MonthlyDay {
    std::uint8_t day = 0;
    friend bool operator==(const MonthlyDay&, const MonthlyDay&) = default;
  };
  struct Weekdays {
    std::vector<std::uint8_t> days;  // 1 = Monday .. 7 = Sunday; empty: every day
    friend bool operator==(const Weekdays&, const Weekdays&) = default;
  };

  // A default-made trigger holds the first alternative, ExactDate 0-0-0, so the order of the types
  // matters. Equality compares the alternative first: AnnualDate{5, 1} never equals
  // ExactDate{2024, 5, 1}.
  std::variant<ExactDate, AnnualDate, MonthlyDay, Weekdays> value;

  friend bool operator==(const RuleTrigger&, const RuleTrigger&) = default;
};

struct ScheduleRule {
  std::string id;
  std::string name;
  bool enabled = true;
  RuleTrigger trigger;  // required in JSON
  bool all_day = true;
  // Kept as text; parse_hhmm turns "23:59" into 23 * 60 + 59 = 1439.
  std::string start_hhmm = "00:00";
  std::string end_hhmm = "23:59";
  std::string wallpaper_id;
  std::string monitor_id{all_monitors};
  std::optional<FitMode> fit;

  friend bool operator==(const ScheduleRule&, const ScheduleRule&) = default;
};

struct ScheduleConfig {
  bool rules_enabled = true;
  // Order counts in equality: the same rules rearranged make a different config.
  std::vector<ScheduleRule> rules;
  SolarSlots solar;
  bool playlist_enabled = false;
  std::optional<std::string> active_playlist_id;
  bool rotate_on_startup = false;
  bool rotate_on_unlock = false;

  friend bool operator==(const ScheduleConfig&, const ScheduleConfig&) = default;
};

ScheduleConfig default_schedule();

}  // namespace kr::core
