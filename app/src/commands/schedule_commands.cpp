/*
 * Answers two questions without saving anything: which wallpaper the schedule picks on the coming
 * days, and when the sun rises and sets today at a given place. The preview steps through the
 * calendar from a given moment and runs the schedule resolver once per day. Both calculations take
 * the time as a parameter, and the commands pass in the current one.
 */
#include "kr/app/commands/schedule_commands.hpp"

#include <algorithm>
#include <chrono>

#include "kr/core/store/config_store.hpp"

namespace kr::app {

namespace json = kr::core::json;
using json::Value;
using kr::core::ScheduleTime;

std::vector<SchedulePreviewDay> upcoming_schedule_preview(const kr::core::Config& config,
                                                          std::optional<std::uint32_t> days, const ScheduleTime& now) {
  namespace chrono = std::chrono;
  // No value gives 7 days; 0 is raised to 1 and 100 is cut to 30.
  const std::uint32_t n = std::clamp<std::uint32_t>(days.value_or(7), 1, 30);
  const chrono::year_month_day today{chrono::year(now.year), chrono::month(now.month), chrono::day(now.day)};
  // An impossible date such as 30 February gives an empty preview instead of being converted into
  // some other day.
  if (!today.ok()) return {};
  // Worked out once, so each day is resolved from the same starting layout and not from the result
  // of the day before.
  const auto starting = kr::core::effective_assignments(config);

  std::vector<SchedulePreviewDay> preview;
  for (std::uint32_t i = 0; i < n; ++i) {
    // Counting in whole days carries over month and year ends: 30 January plus 3 is 2 February.
    const chrono::sys_days date = chrono::sys_days(today) + chrono::days(i);
    const chrono::year_month_day ymd(date);
    // Starting from a copy keeps the fields not set below, such as the UTC offset, at today's
    // values.
    ScheduleTime t = now;
    // A day has 86,400 seconds, so i = 2 adds 172,800. The cast widens i before the
    // multiplication.
    t.unix_secs = now.unix_secs + static_cast<std::int64_t>(i) * 86'400;
    t.year = static_cast<int>(ymd.year());
    t.month = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.month()));
    t.day = static_cast<std::uint8_t>(static_cast<unsigned>(ymd.day()));
    // The ISO numbering runs from 1 for Monday to 7 for Sunday.
    t.weekday = static_cast<std::uint8_t>(chrono::weekday(date).iso_encoding());
    // Today is judged at the present minute; later days are judged at noon, 12 * 60 = 720.
    t.minute_of_day = i == 0 ? now.minute_of_day : 720;
    const auto decision = kr::core::resolve_schedule(config, starting.layout, starting.assignments, t, 0);
    SchedulePreviewDay day{t.year, t.month, t.day, t.weekday, decision.label, std::nullopt};
    // The first assignment stands for the whole day. Without assignments the id stays empty and
    // becomes null in the JSON.
    if (!decision.assignments.empty()) day.wallpaper_id = decision.assignments.front().wallpaper_id;
    preview.push_back(std::move(day));
  }
  return preview;
}

// The phase is derived from the same times that the reply carries, so the label and the minute
// values agree.
Value solar_times_reply(double latitude, double longitude, const ScheduleTime& now) {
  const auto times = kr::core::solar_times(latitude, longitude, now.year, now.month, now.day, now.utc_offset_minutes);
  Value reply = Value::object();
  reply["currentPhase"] = kr::core::solar_phase_label(kr::core::solar_phase_at(times, now.minute_of_day));
  reply["dawnMins"] = times.dawn_mins;
  reply["duskMins"] = times.dusk_mins;
  reply["sunriseMins"] = times.sunrise_mins;
  reply["sunsetMins"] = times.sunset_mins;
  return reply;
}

namespace {

Value preview_value(const std::vector<SchedulePreviewDay>& preview) {
  Value list = Value::array();
  for (const auto& d : preview) {
    Value o = Value::object();
    o["year"] = d.year;
    o["month"] = d.month;
    o["day"] = d.day;
    o["weekday"] = d.weekday;
    // A missing label or wallpaper is written as null, so each object has the same six keys.
    o["activeRuleLabel"] = d.active_rule_label ? Value(*d.active_rule_label) : Value();
    o["wallpaperId"] = d.wallpaper_id ? Value(*d.wallpaper_id) : Value();
    list.push_back(std::move(o));
  }
  return list;
}

}  // namespace

void register_schedule_commands(CommandTable& table, const CommandServices&) {
  table.add({"upcoming_schedule_preview",
             CommandMode::sync,
             {optional_u32_arg("days")},
             [](CommandContext& c) -> CommandReply {
               std::optional<std::uint32_t> days;
               if (const auto* d = c.args.find<std::uint32_t>("days")) days = *d;
               // The clock is read once per request, so the days of one preview share the same
               // starting moment.
               const auto preview =
                   upcoming_schedule_preview(kr::core::load_config_locked(), days, kr::core::schedule_time_now());
               // Insertion order keeps the keys as preview_value adds them, from year to
               // wallpaperId.
               return json::write_compact(preview_value(preview), json::KeyOrder::insertion);
             }});
  table.add({"solar_times_today",
             CommandMode::sync,
             {number_arg("latitude"), number_arg("longitude")},
             [](CommandContext& c) {
               return reply_value(solar_times_reply(c.args.get<double>("latitude"), c.args.get<double>("longitude"),
                                                    kr::core::schedule_time_now()));
             }});
}

}  // namespace kr::app
