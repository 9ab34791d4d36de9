/*
 * Checks how RuleTrigger, ScheduleRule and ScheduleConfig travel between JSON text and C++ values:
 * which shapes are accepted, what fills a gap, how a refusal is worded and which bytes are
 * written. Tables of JSON text go through read_ok or expect_error, and to_json_compact with
 * expect_round_trip covers the way back. A rule holds a trigger and a configuration holds rules,
 * so the later tests also reach trigger errors through the outer types. Messages and key order are
 * compared literally, so rewording an error or reordering written members fails here.
 */
#include "kr/core/model/schedule_model.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/json_reads.hpp"

namespace kr::core {
namespace {

using test::expect_error;
using test::expect_round_trip;
using test::read_ok;
using Trig = RuleTrigger;

// In the object form the tag may stand anywhere; in the array form it comes first and the fields
// follow in declared order. Numbers are checked against their integer type and not against the
// calendar, so month 13 and day 0 are kept. A key foreign to the variant is not even type-checked:
// monthlyDay accepts "month": "x". Weekdays may lack its list, which then reads as empty.
TEST(RuleTriggerJson, ReadsEveryVariantInBothForms) {
  struct Case {
    const char* json;
    RuleTrigger want;
  } cases[] = {
      {R"({"triggerType": "exactDate", "year": 2026, "month": 12, "day": 31})", {Trig::ExactDate{2026, 12, 31}}},
      {R"({"day": 31, "month": 12, "year": -5, "triggerType": "exactDate"})", {Trig::ExactDate{-5, 12, 31}}},
      {R"({"triggerType": "annualDate", "month": 2, "day": 29})", {Trig::AnnualDate{2, 29}}},
      {R"({"triggerType": "monthlyDay", "day": 31, "year": 2020, "month": "x"})", {Trig::MonthlyDay{31}}},
      {R"({"triggerType": "weekdays", "days": [1, 7, 9]})", {Trig::Weekdays{{1, 7, 9}}}},
      {R"({"triggerType": "weekdays"})", {Trig::Weekdays{}}},
      {R"({"triggerType": "annualDate", "month": 13, "day": 0})", {Trig::AnnualDate{13, 0}}},
      {R"(["exactDate", 2027, 1, 1])", {Trig::ExactDate{2027, 1, 1}}},
      {R"(["annualDate", 6, 21])", {Trig::AnnualDate{6, 21}}},
      {R"(["monthlyDay", 15])", {Trig::MonthlyDay{15}}},
      {R"(["weekdays", [6, 7]])", {Trig::Weekdays{{6, 7}}}},
      {R"(["weekdays"])", {Trig::Weekdays{}}},
      {R"({"triggerType": "exactDate", "year": 2147483647, "month": 255, "day": 0})",
       {Trig::ExactDate{2147483647, 255, 0}}},
  };
  for (const auto& c : cases) {
    // The trace adds the row's JSON to failures recorded inside read_ok, whose own source location
    // is the same for every row.
    SCOPED_TRACE(c.json);
    EXPECT_EQ(read_ok<RuleTrigger>(c.json), c.want);
  }
}

// The rows go from outside in: the shape of the whole value, then the tag, then the variant's
// fields. Absent and null differ: weekdays without days is accepted, but "days": null is refused.
// A whole number out of range is an invalid value (256 for a u8), while 1.5 is an invalid type.
// Array lengths leave out the tag, so ["exactDate", 2026, 1] has length 2.
TEST(RuleTriggerJson, ReadErrors) {
  // Shared by both unknown-variant rows. The order of the names is part of the message.
  const std::string tags = "expected one of `exactDate`, `annualDate`, `monthlyDay`, `weekdays`";
  struct Case {
    const char* json;
    std::string message;
  } cases[] = {
      {R"("weekdays")", "invalid type: string \"weekdays\", expected internally tagged enum RuleTrigger"},
      {"null", "invalid type: null, expected internally tagged enum RuleTrigger"},
      {"5", "invalid type: integer `5`, expected internally tagged enum RuleTrigger"},
      {R"({})", "missing field `triggerType`"},
      {R"({"days": [1]})", "missing field `triggerType`"},
      {"[]", "missing field `triggerType`"},
      {R"({"triggerType": "Weekdays"})", "unknown variant `Weekdays`, " + tags},
      {R"(["daily"])", "unknown variant `daily`, " + tags},
      {R"({"triggerType": 3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"triggerType": {"weekdays": null}})", "invalid type: map, expected variant identifier"},
      {R"({"triggerType": null})", "invalid type: null, expected variant identifier"},
      {R"([1, 2])", "invalid type: integer `1`, expected variant identifier"},
      {R"({"triggerType": "weekdays", "triggerType": "weekdays"})", "duplicate field `triggerType`"},
      {R"({"triggerType": "annualDate", "day": 1})", "missing field `month`"},
      {R"({"triggerType": "exactDate", "month": 1, "day": 1})", "missing field `year`"},
      {R"({"triggerType": "monthlyDay"})", "missing field `day`"},
      {R"({"triggerType": "exactDate", "year": 1, "month": 256, "day": 1})",
       "invalid value: integer `256`, expected u8"},
      {R"({"triggerType": "exactDate", "year": 2147483648, "month": 1, "day": 1})",
       "invalid value: integer `2147483648`, expected i32"},
      {R"({"triggerType": "monthlyDay", "day": 1.5})", "invalid type: floating point `1.5`, expected u8"},
      {R"({"triggerType": "monthlyDay", "day": null})", "invalid type: null, expected u8"},
      {R"({"triggerType": "monthlyDay", "day": "1"})", "invalid type: string \"1\", expected u8"},
      {R"({"triggerType": "weekdays", "days": [1, 256]})", "invalid value: integer `256`, expected u8"},
      {R"({"triggerType": "weekdays", "days": 1})", "invalid type: integer `1`, expected a sequence"},
      {R"({"triggerType": "weekdays", "days": null})", "invalid type: null, expected a sequence"},
      {R"({"triggerType": "monthlyDay", "day": 1, "day": 2})", "duplicate field `day`"},
      {R"(["exactDate", 2026, 1])", "invalid length 2, expected struct variant RuleTrigger::ExactDate with 3 elements"},
      {R"(["annualDate"])", "invalid length 0, expected struct variant RuleTrigger::AnnualDate with 2 elements"},
      {R"(["monthlyDay"])", "invalid length 0, expected struct variant RuleTrigger::MonthlyDay with 1 element"},
      {R"(["monthlyDay", 1, 2])", "invalid length 2, expected fewer elements in array"},
      {R"(["weekdays", [], []])", "invalid length 2, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    expect_error<RuleTrigger>(c.json, c.message);
  }
}

// The written text must match byte for byte, with the tag ahead of the fields. An empty weekday
// list is still written, as [], although reading would supply it.
TEST(RuleTriggerJson, WritesTagFirstThenVariantKeys) {
  struct Case {
    RuleTrigger trigger;
    const char* json;
  } cases[] = {
      {{Trig::ExactDate{-44, 3, 15}}, R"({"triggerType":"exactDate","year":-44,"month":3,"day":15})"},
      {{Trig::AnnualDate{2, 29}}, R"({"triggerType":"annualDate","month":2,"day":29})"},
      {{Trig::MonthlyDay{31}}, R"({"triggerType":"monthlyDay","day":31})"},
      {{Trig::Weekdays{}}, R"({"triggerType":"weekdays","days":[]})"},
      {{Trig::Weekdays{{1, 2}}}, R"({"triggerType":"weekdays","days":[1,2]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_compact(c.trigger).value(), c.json);
    expect_round_trip(c.trigger);
  }
  // The pretty form indents by two spaces, puts one space after each colon and ends without a
  // newline.
  EXPECT_EQ(to_json_pretty(RuleTrigger{Trig::MonthlyDay{3}}).value(),
            "{\n  \"triggerType\": \"monthlyDay\",\n  \"day\": 3\n}");
  // Keys the chosen variant lacks are skipped and not written back.
  EXPECT_EQ(to_json_compact(read_ok<RuleTrigger>(R"({"year": 1, "triggerType": "monthlyDay", "day": 2})")).value(),
            R"({"triggerType":"monthlyDay","day":2})");
}

TEST(RuleTriggerJson, TextErrorsCarryAPosition) {
  // The missing day lies in a trigger nested inside a rule, so this also shows that the position
  // survives the trip through the outer reader.
  const auto r = from_json_text<ScheduleRule>("{\"trigger\": {\"triggerType\": \"monthlyDay\"}\n}");
  ASSERT_FALSE(r);
  // Only the start is compared, so the exact line and column stay open.
  EXPECT_TRUE(r.error().message.starts_with("missing field `day` at line ")) << r.error().message;
  // Nesting inside a held trigger still counts towards the depth limit.
  std::string deep = R"({"triggerType": "weekdays", "x": )" + std::string(200, '[') + std::string(200, ']') + "}";
  // The 200 nested arrays sit under x, which is no field of weekdays, so the limit has to apply to
  // content that would otherwise just be skipped.
  const auto d = from_json_text<RuleTrigger>(deep);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().message.starts_with("recursion limit exceeded")) << d.error().message;
}

// Only trigger is required. A null fit reads the same as an absent one.
TEST(ScheduleRuleJson, DefaultsOmissionsAndErrors) {
  const ScheduleRule r = read_ok<ScheduleRule>(R"({"trigger": {"triggerType": "weekdays"}, "fit": null})");
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.name, "");
  EXPECT_TRUE(r.enabled);
  EXPECT_TRUE(r.all_day);
  EXPECT_EQ(r.start_hhmm, "00:00");
  EXPECT_EQ(r.end_hhmm, "23:59");
  EXPECT_EQ(r.wallpaper_id, "");
  EXPECT_EQ(r.monitor_id, "*");
  EXPECT_FALSE(r.fit.has_value());
  // The empty strings are written out, but the unset fit leaves no key behind.
  EXPECT_EQ(to_json_compact(r).value(),
            R"({"id":"","name":"","enabled":true,"trigger":{"triggerType":"weekdays","days":[]},)"
            R"("allDay":true,"startHhmm":"00:00","endHhmm":"23:59","wallpaperId":"","monitorId":"*"})");
  // The array form lists all ten members by position, with the trigger fourth and itself in array
  // form. The order is id, name, enabled, trigger, allDay, the two times, wallpaperId, monitorId
  // and fit.
  const ScheduleRule fitted =
      read_ok<ScheduleRule>(R"(["r", "n", false, ["monthlyDay", 1], false, "25:99", "x", "w", "M1", "contain"])");
  EXPECT_EQ(fitted.fit, FitMode::contain);
  EXPECT_EQ(fitted.start_hhmm, "25:99");  // only resolution interprets the times
  expect_round_trip(fitted);

  expect_error<ScheduleRule>("{}", "missing field `trigger`");
  // Three elements end just before the required trigger, so the array form reports a length where
  // the object form names the missing field.
  expect_error<ScheduleRule>(R"(["r", "n", true])", "invalid length 3, expected struct ScheduleRule with 10 elements");
  expect_error<ScheduleRule>(R"("x")", "invalid type: string \"x\", expected struct ScheduleRule");
  expect_error<ScheduleRule>(R"({"trigger": ["weekdays"], "fit": "fill"})",
                             "unknown variant `fill`, expected one of `cover`, `contain`, `stretch`, `center`");
}

// Every member has a default here, so an object holding nothing but a null playlist id equals
// default_schedule().
TEST(ScheduleConfigJson, DefaultsAndOptionalPlaylist) {
  const ScheduleConfig c = read_ok<ScheduleConfig>(R"({"activePlaylistId": null})");
  EXPECT_EQ(c, default_schedule());
  EXPECT_TRUE(c.rules_enabled);
  EXPECT_EQ(c.solar.latitude, 39.9042);
  EXPECT_EQ(c.solar.longitude, 116.4074);
  EXPECT_EQ(c.solar.city, "北京");
  // The playlist id and the solar wallpaper ids are unset and therefore missing from the text,
  // while the empty rules list is written.
  EXPECT_EQ(to_json_compact(c).value(),
            R"({"rulesEnabled":true,"rules":[],"solar":{"enabled":false,"latitude":39.9042,)"
            R"("longitude":116.4074,"city":"北京"},"playlistEnabled":false,"rotateOnStartup":false,)"
            R"("rotateOnUnlock":false})");
  // A short array is enough when the remaining members have defaults: the single element sets
  // rulesEnabled.
  EXPECT_EQ(read_ok<ScheduleConfig>("[false]").rules_enabled, false);
  const ScheduleConfig s = read_ok<ScheduleConfig>(
      R"({"solar": {"dawnWallpaperId": "a", "dayWallpaperId": null, "nightWallpaperId": ""}, "activePlaylistId": "p"})");
  // Null and the empty string stay apart: the day id is unset, while the night id is set to an
  // empty text.
  EXPECT_EQ(s.solar.dawn_wallpaper_id, "a");
  EXPECT_FALSE(s.solar.day_wallpaper_id);
  EXPECT_EQ(s.solar.night_wallpaper_id, "");
  // The searched piece runs to the closing brace of solar, which shows that dayWallpaperId was
  // left out and that the empty night id was kept.
  EXPECT_NE(to_json_compact(s).value().find(R"("city":"北京","dawnWallpaperId":"a","nightWallpaperId":""})"),
            std::string::npos);
  expect_round_trip(s);
  expect_error<ScheduleConfig>("true", "invalid type: boolean `true`, expected struct ScheduleConfig");
  // An error from deep inside comes out with the same words as when the trigger is read alone; no
  // path through rules is added.
  expect_error<ScheduleConfig>(R"({"rules": [{"trigger": {}}]})", "missing field `triggerType`");
  expect_error<ScheduleConfig>(R"({"solar": {"latitude": "north"}})", "invalid type: string \"north\", expected f64");
}

}  // namespace
}  // namespace kr::core
