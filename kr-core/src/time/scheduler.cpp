/*
 * Decides which wallpapers should show at a given moment. resolve_schedule asks the timed rules,
 * then the solar phase, then the playlist, and takes the first answer; with none, the given
 * assignments come back unchanged and without a label. Ids missing from the library are passed
 * over, so a deleted wallpaper lets another candidate or source step in. apply_assignment_override
 * merges the chosen wallpaper into the assignments. The moment arrives as a ScheduleTime made by
 * schedule_time_at, and schedule_time_now is the one place that reads the clock.
 */
#include "kr/core/time/scheduler.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "kr/core/model/library.hpp"
#include "kr/core/model/saturate.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/platform/local_time.hpp"
#include "kr/core/time/solar.hpp"

namespace kr::core {

namespace {

bool is_leap_year(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Whether ids name library items, as find_wallpaper would tell; the ids are
// hashed on first use so a long playlist over a large library stays linear.
class Library {
 public:
  // Keeps a reference to the items, and the index holds views of their ids, so the list must
  // outlive this object and stay unchanged.
  explicit Library(const std::vector<WallpaperItem>& items) : items_(items) {}

  bool contains(std::string_view id) {
    if (!indexed_) {
      ids_.reserve(items_.size());
      for (const WallpaperItem& item : items_) ids_.insert(item.id);
      indexed_ = true;
    }
    return ids_.contains(id);
  }

 private:
  const std::vector<WallpaperItem>& items_;
  std::unordered_set<std::string_view> ids_;
  bool indexed_ = false;
};

// Lower wins: exact dates over annual dates over monthly days over weekdays.
int trigger_rank(const RuleTrigger& trigger) { return static_cast<int>(trigger.value.index()) + 1; }

bool trigger_applies(const RuleTrigger& trigger, const ScheduleTime& t) {
  return std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, RuleTrigger::ExactDate>) {
          return v.year == t.year && v.month == t.month && v.day == t.day;
        } else if constexpr (std::is_same_v<T, RuleTrigger::AnnualDate>) {
          // A 29 February date falls on the 28th in common years: it applies on 2023-02-28, but in
          // 2024 it waits for the 29th.
          if (v.month == t.month && v.day == t.day) return true;
          return v.month == 2 && v.day == 29 && t.month == 2 && t.day == 28 && !is_leap_year(t.year);
        } else if constexpr (std::is_same_v<T, RuleTrigger::MonthlyDay>) {
          // A day the month does not have is not moved: 31 never applies in April.
          return v.day == t.day;
        } else {
          // An empty list of days means every day. Days are numbered 1 for Monday to 7 for Sunday,
          // as schedule_time_at sets them.
          return v.days.empty() || std::find(v.days.begin(), v.days.end(), t.weekday) != v.days.end();
        }
      },
      trigger.value);
}

// Both ends are inclusive to the minute. A start that cannot be parsed counts as 00:00 and an end
// as 23:59, so bad text widens the window and does not disable the rule.
bool in_window(const ScheduleRule& rule, std::uint16_t m) {
  if (rule.all_day) return true;
  const std::uint16_t start = parse_hhmm(rule.start_hhmm).value_or(0);
  const std::uint16_t end = parse_hhmm(rule.end_hhmm).value_or(1439);
  // Equal times mean the whole day, not a single minute.
  if (start == end) return true;
  if (start < end) return start <= m && m <= end;
  // The window runs past midnight. For 22:00 to 06:00, start is 1320 and end 360: minute 1380
  // passes the first test and minute 300 the second.
  return m >= start || m <= end;
}

// An unsigned 16-bit decimal: optional "+", then one or more ASCII digits.
std::optional<std::uint32_t> parse_u16(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps v at 655359 or less, so long input cannot overflow it.
    if (v > 65535) return std::nullopt;
  }
  return v;
}

// The result refers into solar, so it is valid only as long as the configuration is.
const std::optional<std::string>& slot_for(const SolarSlots& solar, SolarPhase phase) {
  switch (phase) {
    case SolarPhase::dawn:
      return solar.dawn_wallpaper_id;
    case SolarPhase::day:
      return solar.day_wallpaper_id;
    case SolarPhase::dusk:
      return solar.dusk_wallpaper_id;
    case SolarPhase::night:
      break;
  }
  return solar.night_wallpaper_id;
}

std::optional<ScheduleDecision> from_rules(const Config& config, Library& library, LayoutMode layout,
                                           std::span<const Assignment> assignments, const ScheduleTime& t) {
  const ScheduleConfig& schedule = config.schedule;
  if (!schedule.rules_enabled) return std::nullopt;
  const ScheduleRule* best = nullptr;
  for (const ScheduleRule& rule : schedule.rules) {
    // A rule without a wallpaper is skipped here, so it cannot beat a weaker rule that has one.
    if (!rule.enabled || rule.wallpaper_id.empty()) continue;
    if (!trigger_applies(rule.trigger, t) || !in_window(rule, t.minute_of_day)) continue;
    if (!library.contains(rule.wallpaper_id)) continue;
    // The strict comparison lets the earlier rule win a tie. An annual rule beats a weekday rule
    // listed before it, while of two weekday rules the first stays.
    if (best == nullptr || trigger_rank(rule.trigger) < trigger_rank(best->trigger)) best = &rule;
  }
  if (best == nullptr) return std::nullopt;
  return ScheduleDecision{
      apply_assignment_override(assignments, layout, best->monitor_id, best->wallpaper_id, best->fit),
      is_blank(best->name) ? std::string("定时规则") : best->name};
}

std::optional<ScheduleDecision> from_day_phase(const Config& config, Library& library, LayoutMode layout,
                                               std::span<const Assignment> assignments, const ScheduleTime& t) {
  const SolarSlots& solar = config.schedule.solar;
  if (!solar.enabled) return std::nullopt;
  const SolarTimes times = solar_times(solar.latitude, solar.longitude, t.year, t.month, t.day, t.utc_offset_minutes);
  const SolarPhase phase = solar_phase_at(times, t.minute_of_day);
  const std::optional<std::string>& id = slot_for(solar, phase);
  // A phase without a usable wallpaper gives no decision, which leaves that part of the day to the
  // playlist.
  if (!id || !library.contains(*id)) return std::nullopt;
  return ScheduleDecision{apply_assignment_override(assignments, layout, all_monitors, *id, std::nullopt),
                          fmt::format("昼夜节律 · {}", solar_phase_label(phase))};
}

// Keeps no position: the entry follows from the time, the interval and the offset, so a restart
// lands on the same wallpaper.
std::optional<ScheduleDecision> from_playlist(const Config& config, Library& library, LayoutMode layout,
                                              std::span<const Assignment> assignments, const ScheduleTime& t,
                                              std::uint64_t rotation_offset) {
  const ScheduleConfig& schedule = config.schedule;
  if (!schedule.playlist_enabled || !schedule.active_playlist_id) return std::nullopt;
  const auto playlist = std::find_if(config.playlists.begin(), config.playlists.end(),
                                     [&](const Playlist& p) { return p.id == *schedule.active_playlist_id; });
  if (playlist == config.playlists.end()) return std::nullopt;
  std::vector<std::string_view> candidates;
  // Missing wallpapers are dropped before the index is computed, so no time slot is spent on one.
  for (const std::string& id : playlist->wallpaper_ids) {
    if (library.contains(id)) candidates.push_back(id);
  }
  if (candidates.empty()) return std::nullopt;
  const std::uint64_t secs = static_cast<std::uint64_t>(std::max<std::int64_t>(t.unix_secs, 0));
  // The minimum of 10 seconds also prevents a division by zero. At second 3000 with an interval of
  // 300 and offset 0 the slot is 10, so four candidates in order give index 2; an offset of 1
  // moves on to index 3.
  const std::uint64_t slot = secs / std::max<std::uint64_t>(playlist->interval_secs, 10) + rotation_offset;
  const std::size_t index = playlist->shuffle ? splitmix64_index(slot, candidates.size())
                                              : static_cast<std::size_t>(slot % candidates.size());
  return ScheduleDecision{apply_assignment_override(assignments, layout, all_monitors, candidates[index], std::nullopt),
                          fmt::format("播放列表 · {}", playlist->name)};
}

// Rounds down where plain division rounds towards zero: -1 over 86400 gives -1, so the second
// before 1970 belongs to the day before.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

EffectiveAssignments effective_assignments(const Config& config) { return {config.layout, config.assignments}; }

// The order of these calls is the priority between the sources. The library index is shared by
// them, so it is built at most once per call.
ScheduleDecision resolve_schedule(const Config& config, LayoutMode layout, std::span<const Assignment> assignments,
                                  const ScheduleTime& time, std::uint64_t rotation_offset) {
  Library library(config.wallpapers);
  if (auto d = from_rules(config, library, layout, assignments, time)) return std::move(*d);
  if (auto d = from_day_phase(config, library, layout, assignments, time)) return std::move(*d);
  if (auto d = from_playlist(config, library, layout, assignments, time, rotation_offset)) {
    return std::move(*d);
  }
  return {{assignments.begin(), assignments.end()}, std::nullopt};
}

std::vector<Assignment> apply_assignment_override(std::span<const Assignment> assignments, LayoutMode layout,
                                                  std::string_view monitor_id, std::string_view wallpaper_id,
                                                  std::optional<FitMode> fit) {
  // Without a fit of its own, a replacement takes that of the first assignment, or cover when
  // there is none.
  const FitMode kept = assignments.empty() ? FitMode::cover : assignments.front().fit;
  const FitMode new_fit = fit.value_or(kept);
  // Only the per-monitor layout with a specific monitor keeps the other entries; all other cases
  // collapse the list to one assignment for all monitors.
  if (layout == LayoutMode::perMonitor && monitor_id != all_monitors) {
    std::vector<Assignment> out(assignments.begin(), assignments.end());
    const auto match =
        std::find_if(out.begin(), out.end(), [&](const Assignment& a) { return a.monitor_id == monitor_id; });
    if (match != out.end()) {
      match->wallpaper_id = wallpaper_id;
      // A monitor already listed keeps its own fit unless one is given; new_fit would bring in the
      // first entry's.
      if (fit) match->fit = *fit;
    } else {
      out.push_back({std::string(monitor_id), std::string(wallpaper_id), new_fit});
    }
    return out;
  }
  return {{std::string(all_monitors), std::string(wallpaper_id), new_fit}};
}

// Returns minutes since midnight: "7:05" gives 425 and "24:00" gives 1440, usable as an end of
// day. Text after a second colon is ignored, so "07:30:59" gives 450.
std::optional<std::uint16_t> parse_hhmm(std::string_view text) {
  text = trim_white_space(text);
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view rest = text.substr(colon + 1);
  const auto hours = parse_u16(text.substr(0, colon));
  const auto minutes = parse_u16(rest.substr(0, rest.find(':')));
  if (!hours || !minutes) return std::nullopt;
  if (*hours <= 23 && *minutes <= 59) return static_cast<std::uint16_t>(*hours * 60 + *minutes);
  if (*hours == 24 && *minutes == 0) return 1440;
  return std::nullopt;
}

ScheduleTime schedule_time_at(std::int64_t unix_secs, std::int32_t utc_offset_seconds) {
  using Lim = std::numeric_limits<std::int64_t>;
  // Far-off instants stop at the ends of the range instead of overflowing.
  std::int64_t local = unix_secs;
  // The limit is compared before adding, because signed overflow would be undefined.
  if (utc_offset_seconds > 0 && local > Lim::max() - utc_offset_seconds) {
    local = Lim::max();
  } else if (utc_offset_seconds < 0 && local < Lim::min() - utc_offset_seconds) {
    local = Lim::min();
  } else {
    local += utc_offset_seconds;
  }
  const std::int64_t days = floor_div(local, 86400);
  // The second remainder brings negative values into 0 to 86399: local -1 gives 86399.
  const std::int64_t secs_of_day = (local % 86400 + 86400) % 86400;
  // Days to the proleptic Gregorian calendar (civil_from_days).
  const std::int64_t z = days + 719468;
  // Years are counted from March here, so a leap day comes last. For 2000-02-29, z is 730484, era
  // 4, doe 146096, yoe 399 and doy 365; mp 11 then gives day 29 and month 2, and the year gains
  // one because January and February belong to the next calendar year.
  const std::int64_t era = floor_div(z, 146097);
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);

  ScheduleTime t;
  // This stays in UTC while the calendar fields are local, so playlist slots do not jump when the
  // offset changes.
  t.unix_secs = unix_secs;
  // The far ends of the 64-bit range give years that do not fit in 32 bits.
  t.year = saturate_cast<std::int32_t>(y);
  t.utc_offset_minutes = utc_offset_seconds / 60;
  t.minute_of_day = static_cast<std::uint16_t>(secs_of_day / 60);
  t.month = static_cast<std::uint8_t>(m);
  t.day = static_cast<std::uint8_t>(d);
  // 1970-01-01 was a Thursday.
  t.weekday = static_cast<std::uint8_t>((days % 7 + 7 + 3) % 7 + 1);
  return t;
}

// The same instant goes to the offset lookup and the conversion, so the two cannot disagree around
// a clock change.
ScheduleTime schedule_time_now() {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return schedule_time_at(now, platform::local_utc_offset_seconds(now));
}

}  // namespace kr::core
