// The schedule preview over a clock the test sets, and today's sun times.
#include "kr/app/commands/schedule_commands.hpp"

#include <gtest/gtest.h>

#include "kr/core/json/json.hpp"

namespace kr::app {
namespace {

using kr::core::Config;
using kr::core::RuleTrigger;
using kr::core::ScheduleRule;

// The id is copied from name before name is moved from; swapping the two lines would leave the id
// unspecified. The hours matter only when all_day is false.
ScheduleRule rule(std::string name, RuleTrigger trigger, std::string wallpaper, bool all_day = true,
                  std::string start = "00:00", std::string end = "23:59") {
  ScheduleRule r;
  r.id = name;
  r.name = std::move(name);
  r.trigger = std::move(trigger);
  r.wallpaper_id = std::move(wallpaper);
  r.all_day = all_day;
  r.start_hhmm = std::move(start);
  r.end_hhmm = std::move(end);
  return r;
}

// The "*" assignment gives the wallpaper for days when no rule applies. An empty Weekdays set
// matches any day, so the morning rule is limited by its hours alone.
Config schedule_config() {
  Config c;
  for (const char* id : {"base", "nye", "leap", "morning"}) {
    kr::core::WallpaperItem w;
    w.id = id;
    c.wallpapers.push_back(w);
  }
  c.assignments.push_back({"*", "base", kr::core::FitMode::cover});
  c.schedule.rules = {
      rule("元旦", RuleTrigger{RuleTrigger::ExactDate{2027, 1, 1}}, "nye"),
      rule("闰日", RuleTrigger{RuleTrigger::AnnualDate{2, 29}}, "leap"),
      rule("早晨", RuleTrigger{RuleTrigger::Weekdays{}}, "morning", false, "06:00", "09:00"),
  };
  return c;
}

// One line per day, with "-" for a missing rule or wallpaper. Month and day are not padded, and
// weekdays run from 1 for Monday to 7 for Sunday.
std::string days_of(const std::vector<SchedulePreviewDay>& preview) {
  std::string out;
  for (const auto& d : preview) {
    out += std::to_string(d.year) + "-" + std::to_string(d.month) + "-" + std::to_string(d.day) + " w" +
           std::to_string(d.weekday) + " " + d.active_rule_label.value_or("-") + " " + d.wallpaper_id.value_or("-") +
           "\n";
  }
  return out;
}

constexpr std::int32_t utc8 = 8 * 3600;

TEST(SchedulePreview, CrossesTheYearEndWithRightWeekdaysAndNoonForLaterDays) {
  // Wednesday 30 December 2026, 07:30 in UTC+8: the morning rule is in force now.
  const auto now = kr::core::schedule_time_at(1798587000, utc8);
  // Only the first day is judged at the clock's own 07:30, which lies within 06:00 to 09:00. The
  // later days are judged at noon, so the morning rule drops out of them although it matches their
  // weekdays; 1 January still shows its all-day rule.
  EXPECT_EQ(days_of(upcoming_schedule_preview(schedule_config(), 5, now)),
            "2026-12-30 w3 早晨 morning\n"
            "2026-12-31 w4 - base\n"
            "2027-1-1 w5 元旦 nye\n"
            "2027-1-2 w6 - base\n"
            "2027-1-3 w7 - base\n");
}

TEST(SchedulePreview, TheTwentyNinthOfFebruaryInLeapAndCommonYears) {
  // Both clocks read noon on 27 February, in 2028 here and in 2027 below, so the morning rule
  // stays out and the days differ only by the leap day.
  EXPECT_EQ(days_of(upcoming_schedule_preview(schedule_config(), 3, kr::core::schedule_time_at(1835236800, utc8))),
            "2028-2-27 w7 - base\n"
            "2028-2-28 w1 - base\n"
            "2028-2-29 w2 闰日 leap\n");
  // A common year has no 29 February: the rule falls on the 28th.
  EXPECT_EQ(days_of(upcoming_schedule_preview(schedule_config(), 3, kr::core::schedule_time_at(1803700800, utc8))),
            "2027-2-27 w6 - base\n"
            "2027-2-28 w7 闰日 leap\n"
            "2027-3-1 w1 - base\n");
}

TEST(SchedulePreview, DayCountsAreClampedAndABadClockGivesNothing) {
  const auto now = kr::core::schedule_time_at(1798587000, utc8);
  const Config c = schedule_config();
  // No count means 7 days. A given count is held within 1 to 30, so 0 becomes 1 and both 31 and
  // 1000 become 30.
  EXPECT_EQ(upcoming_schedule_preview(c, std::nullopt, now).size(), 7u);
  EXPECT_EQ(upcoming_schedule_preview(c, 0, now).size(), 1u);
  EXPECT_EQ(upcoming_schedule_preview(c, 31, now).size(), 30u);
  EXPECT_EQ(upcoming_schedule_preview(c, 1000, now).size(), 30u);
  // Month 13 is no date to count on from, and the answer is an empty list, not a shortened one.
  auto bad = now;
  bad.month = 13;
  EXPECT_TRUE(upcoming_schedule_preview(c, 3, bad).empty());
  // Nothing scheduled and nothing assigned: nulls.
  Config empty;
  const auto preview = upcoming_schedule_preview(empty, 1, now);
  // The day itself is still listed; only its two optional fields are empty. The assertion also
  // guards the indexing below.
  ASSERT_EQ(preview.size(), 1u);
  EXPECT_FALSE(preview[0].active_rule_label);
  EXPECT_FALSE(preview[0].wallpaper_id);
}

TEST(SolarTimesToday, TheFourTimesAndThePhaseInKeyOrder) {
  // Beijing, noon of 21 June 2026 in UTC+8.
  const auto noon = kr::core::schedule_time_at(1782014400, utc8);
  // Sorted keys give the reply one fixed text, so it can be compared as a whole string.
  const std::string reply =
      kr::core::json::write_compact(solar_times_reply(39.9042, 116.4074, noon), kr::core::json::KeyOrder::sorted);
  // The offset here is in minutes, 8 * 60 = 480, while utc8 above is in seconds.
  const auto times = kr::core::solar_times(39.9042, 116.4074, 2026, 6, 21, 480);
  EXPECT_EQ(reply, "{\"currentPhase\":\"白昼\",\"dawnMins\":" + std::to_string(times.dawn_mins) + ",\"duskMins\":" +
                       std::to_string(times.dusk_mins) + ",\"sunriseMins\":" + std::to_string(times.sunrise_mins) +
                       ",\"sunsetMins\":" + std::to_string(times.sunset_mins) + "}");
  // The comparison above would also hold if both sides were wrong in the same way. These loose
  // bounds, sunrise before 06:00 and sunset after 19:00, check the calculation itself.
  EXPECT_LT(times.sunrise_mins, 6 * 60);
  EXPECT_GT(times.sunset_mins, 19 * 60);
  // Polar night at 80° north in December: the fixed fall-back times.
  const auto winter = kr::core::schedule_time_at(1797998400, utc8);
  const auto polar = solar_times_reply(80.0, 116.0, winter);
  // Minutes after midnight: 360 is 06:00 and 1080 is 18:00.
  EXPECT_EQ(*polar.find("sunriseMins")->as_u64(), 360u);
  EXPECT_EQ(*polar.find("sunsetMins")->as_u64(), 1080u);
}

}  // namespace
}  // namespace kr::app
