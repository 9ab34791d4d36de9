#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/config.hpp"
#include "kr/core/model/monitor_layout.hpp"

namespace kr::core {

// The moment a schedule is evaluated at; calendar fields are local time.
struct ScheduleTime {
  std::int64_t unix_secs = 0;
  std::int32_t year = 1970;
  std::int32_t utc_offset_minutes = 0;  // east positive
  std::uint16_t minute_of_day = 0;      // 0..1439
  std::uint8_t month = 1;               // 1..12
  std::uint8_t day = 1;                 // 1..31
  std::uint8_t weekday = 4;             // 1 = Monday .. 7 = Sunday

  bool operator==(const ScheduleTime&) const = default;
};

// What each monitor shows and what chose it (none: the schedule changed nothing).
struct ScheduleDecision {
  std::vector<Assignment> assignments;
  std::optional<std::string> label;

  bool operator==(const ScheduleDecision&) const = default;
};

struct EffectiveAssignments {
  LayoutMode layout = LayoutMode::clone;
  std::vector<Assignment> assignments;
};

// The configured layout and assignments, the schedule's starting point.
EffectiveAssignments effective_assignments(const Config& config);

// The first of rules, day phase and playlist that yields an existing
// wallpaper decides; otherwise the starting assignments stay. Pure; never fails.
ScheduleDecision resolve_schedule(const Config& config, LayoutMode layout, std::span<const Assignment> assignments,
                                  const ScheduleTime& time, std::uint64_t rotation_offset);

// The assignments with one monitor (or, for "*" and shared layouts, all of
// them) showing `wallpaper_id`; without a fit the current one is kept.
std::vector<Assignment> apply_assignment_override(std::span<const Assignment> assignments, LayoutMode layout,
                                                  std::string_view monitor_id, std::string_view wallpaper_id,
                                                  std::optional<FitMode> fit);

// "HH:MM" as a minute of the day; "24:00" is 1440. None for anything else.
std::optional<std::uint16_t> parse_hhmm(std::string_view text);

// The current moment from the system clock and the local time zone.
ScheduleTime schedule_time_now();
// The moment `unix_secs` in a zone `utc_offset_seconds` east of UTC.
ScheduleTime schedule_time_at(std::int64_t unix_secs, std::int32_t utc_offset_seconds);

}  // namespace kr::core
