/*
 * Checks how a moment in time and a configuration turn into the wallpapers to show. The first
 * tests cover the inputs: calendar fields from an instant and an offset, and times of day from
 * text. The ResolveSchedule tests then build a small library, switch on rules, day phases or a
 * playlist, and compare the label or assignments that come back; together they fix the order of
 * rule, day phase, playlist, nothing. The last test covers copying a profile into the
 * configuration. Times are built at a fixed UTC+8, so apart from the test of the current time the
 * results don't depend on the machine's zone.
 */
#include "kr/core/time/scheduler.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "kr/core/model/desktop_profile.hpp"
#include "kr/core/model/library.hpp"

namespace kr::core {
namespace {

using Trigger = RuleTrigger;

// The items carry nothing but an id, which is enough for the resolver to find them. An id left out
// of the list plays the part of a removed wallpaper.
Config library_of(std::initializer_list<const char*> ids) {
  Config c;
  for (const char* id : ids) {
    WallpaperItem item;
    item.id = id;
    c.wallpapers.push_back(item);
  }
  return c;
}

// Fields not named here keep the defaults of ScheduleRule; tests that need a time window or a
// monitor set those afterwards.
ScheduleRule rule(std::string wallpaper, Trigger trigger, std::string name = "r") {
  return ScheduleRule{.id = "id",
                      .name = std::move(name),
                      .trigger = std::move(trigger),
                      .wallpaper_id = std::move(wallpaper),
                      .fit = std::nullopt};
}

Trigger exact(int y, int m, int d) {
  return {Trigger::ExactDate{y, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)}};
}
// Month and day are not checked, so a test can build a date that doesn't exist, such as month 13.
Trigger annual(int m, int d) {
  return {Trigger::AnnualDate{static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d)}};
}
Trigger monthly(int d) { return {Trigger::MonthlyDay{static_cast<std::uint8_t>(d)}}; }
Trigger weekdays(std::vector<std::uint8_t> days) { return {Trigger::Weekdays{std::move(days)}}; }

// Local noon of a date at UTC+8, built through the calendar conversion.
ScheduleTime at(int y, int m, int d, int minute = 720) {
  // Zeroed, so hour, minute and second are midnight. Years count from 1900 and months from 0,
  // hence the two subtractions below.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  const std::int64_t midnight_utc = static_cast<std::int64_t>(timegm(&tm));
  // timegm reads the date as UTC, so eight hours are taken off to reach local midnight before the
  // minutes are added. The default of 720 minutes gives 04:00 UTC, which is noon at UTC+8.
  return schedule_time_at(midnight_utc - 8 * 3600 + minute * 60, 8 * 3600);
}

// The rotation offset is fixed at 0. An empty result means that no rule, day phase or playlist
// took effect.
std::optional<std::string> label_at(const Config& c, const ScheduleTime& t) {
  return resolve_schedule(c, c.layout, c.assignments, t, 0).label;
}

TEST(ScheduleTime, CalendarFieldsFromInstantAndOffset) {
  struct Case {
    std::int64_t unix_secs;
    std::int32_t offset_secs;
    ScheduleTime want;
  };
  // The expected values are, in order: seconds, year, offset in minutes, minute of the day, month,
  // day, and weekday from 1 for Monday to 7 for Sunday. 1'782'000'000 is midnight UTC on 21 June
  // 2026. With an offset of -119 seconds the local time is 23:58:01 the day before, so the minute
  // is 1438, while the offset itself is cut towards zero to -1.
  const Case cases[] = {
      {0, 0, {0, 1970, 0, 0, 1, 1, 4}},
      {0, -1, {0, 1969, 0, 1439, 12, 31, 3}},
      {1'782'000'000, 8 * 3600, {1'782'000'000, 2026, 480, 480, 6, 21, 7}},
      {1'782'000'000, -5 * 3600 - 1800, {1'782'000'000, 2026, -330, 1110, 6, 20, 6}},
      {951'782'400, 0, {951'782'400, 2000, 0, 0, 2, 29, 2}},
      {-2'208'988'800, 0, {-2'208'988'800, 1900, 0, 0, 1, 1, 1}},
      {1'782'000'000, 3600 * 14 + 59, {1'782'000'000, 2026, 840, 840, 6, 21, 7}},
      {1'782'000'000, -119, {1'782'000'000, 2026, -1, 1438, 6, 20, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(schedule_time_at(c.unix_secs, c.offset_secs), c.want) << c.unix_secs << " " << c.offset_secs;
  }
  // The far ends of the range saturate instead of overflowing.
  const auto far = schedule_time_at(std::numeric_limits<std::int64_t>::max(), 86400);
  EXPECT_EQ(far.year, std::numeric_limits<std::int32_t>::max());
  // The year is pinned at its limit, but the smaller fields must still be in range.
  EXPECT_LE(far.minute_of_day, 1439);
  const auto early = schedule_time_at(std::numeric_limits<std::int64_t>::min(), -86400);
  EXPECT_EQ(early.year, std::numeric_limits<std::int32_t>::min());
  EXPECT_GE(early.weekday, 1);
  EXPECT_LE(early.weekday, 7);
}

TEST(ScheduleTime, NowUsesTheLocalZone) {
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  const ScheduleTime now = schedule_time_now();
  // India keeps one offset all year, 5 hours 30 minutes, so the exact value can be tested in any
  // season.
  EXPECT_EQ(now.utc_offset_minutes, 330);
  // Recomputed from the seconds already captured, so a clock that ticks between two calls can't
  // upset the comparison.
  EXPECT_EQ(now, schedule_time_at(now.unix_secs, 330 * 60));
  EXPECT_GT(now.unix_secs, 1'700'000'000);
  ::setenv("TZ", "America/Los_Angeles", 1);
  ::tzset();
  const ScheduleTime la = schedule_time_now();
  // Los Angeles is 8 hours behind UTC in winter and 7 in summer, so either value is right,
  // depending on the date of the run.
  EXPECT_TRUE(la.utc_offset_minutes == -480 || la.utc_offset_minutes == -420);
}

TEST(ParseHhmm, Table) {
  // A result is hours times 60 plus minutes, so 7:05 is 425. Outer spaces are dropped, wide
  // Unicode ones included, but a space before the colon is refused. A seconds part doesn't change
  // the result. 24:00 is the one time allowed past 23:59. "65536:0" guards against an hour that
  // would wrap to 0 in 16 bits.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {" 07:30 ", 450},
      {"7:5", 425},
      {"+7:05", 425},
      {"07:30:59", 450},
      {"24:00", 1440},
      {"00:00", 0},
      {"23:59", 1439},
      {"\u300007:30\u2003", 450},
      {"007:0030", 450},
      {"0730", std::nullopt},
      {"-1:00", std::nullopt},
      {"23:60", std::nullopt},
      {"24:01", std::nullopt},
      {"7:", std::nullopt},
      {"", std::nullopt},
      {":30", std::nullopt},
      {"+:30", std::nullopt},
      {"7 :30", std::nullopt},
      {"65536:0", std::nullopt},
      {"99999999999999999999:00", std::nullopt},
      {"８:00", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_hhmm(text), want) << text;
}

TEST(ResolveSchedule, TriggersAndDates) {
  struct Case {
    const char* what;
    Trigger trigger;
    ScheduleTime when;
    bool applies;
  };
  // A rule for 29 February moves to the 28th only in years without a leap day. 1900 is such a
  // year, since centuries must divide by 400, and 2000 is not. A monthly 31 has no such fallback
  // and skips April. Impossible weekdays and months simply never match.
  const Case cases[] = {
      {"exact date", exact(2026, 6, 21), at(2026, 6, 21), true},
      {"exact date, other year", exact(2025, 6, 21), at(2026, 6, 21), false},
      {"annual", annual(6, 21), at(2031, 6, 21), true},
      {"29 Feb on 28 Feb 2025", annual(2, 29), at(2025, 2, 28), true},
      {"29 Feb on 28 Feb 1900", annual(2, 29), at(1900, 2, 28), true},
      {"29 Feb on 28 Feb 2024", annual(2, 29), at(2024, 2, 28), false},
      {"29 Feb on 28 Feb 2000", annual(2, 29), at(2000, 2, 28), false},
      {"29 Feb on 29 Feb 2024", annual(2, 29), at(2024, 2, 29), true},
      {"29 Feb on 1 Mar 2025", annual(2, 29), at(2025, 3, 1), false},
      {"monthly 31 in March", monthly(31), at(2026, 3, 31), true},
      {"monthly 31 never in April", monthly(31), at(2026, 4, 30), false},
      {"weekdays empty: every day", weekdays({}), at(2026, 6, 22), true},
      {"weekend on a Monday", weekdays({6, 7}), at(2026, 6, 22), false},
      {"weekend on a Sunday", weekdays({6, 7}), at(2026, 6, 21), true},
      {"weekday 9 never", weekdays({9}), at(2026, 6, 21), false},
      {"month 13 never", annual(13, 1), at(2026, 12, 1), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh configuration with a single rule, so a missing label can only mean that the trigger
    // did not match.
    Config cfg = library_of({"a"});
    cfg.schedule.rules.push_back(rule("a", c.trigger, "hit"));
    EXPECT_EQ(label_at(cfg, c.when), c.applies ? std::optional<std::string>("hit") : std::nullopt);
  }
}

TEST(ResolveSchedule, TimeWindows) {
  struct Case {
    const char* start;
    const char* end;
    int minute;
    bool inside;
  };
  // Both ends belong to the window: 06:00 is inside and 06:01 is not. An end before the start runs
  // over midnight, and equal ends cover the day. A start that can't be read counts as 00:00, so
  // "8h" to "01:00" holds at minute 0 and not at 61. An empty end still reaches minute 1439.
  const Case cases[] = {
      {"22:00", "06:00", 23 * 60 + 30, true},
      {"22:00", "06:00", 0, true},
      {"22:00", "06:00", 5 * 60 + 59, true},
      {"22:00", "06:00", 6 * 60, true},
      {"22:00", "06:00", 6 * 60 + 1, false},
      {"22:00", "06:00", 21 * 60 + 59, false},
      {"08:00", "08:00", 3, true},
      {"8h", "01:00", 0, true},
      {"8h", "01:00", 61, false},
      {"23:00", "", 1439, true},
      {"23:00", "", 1380, true},
      {"23:00", "", 1379, false},
      {"12:00", "24:00", 1439, true},
      {"12:00", "13:00", 780, true},
      {"12:00", "13:00", 781, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.start << "-" << c.end << " at " << c.minute);
    Config cfg = library_of({"a"});
    // An empty weekday list matches each day, which leaves the minute to decide the result.
    ScheduleRule r = rule("a", weekdays({}), "hit");
    r.all_day = false;
    r.start_hhmm = c.start;
    r.end_hhmm = c.end;
    cfg.schedule.rules.push_back(r);
    EXPECT_EQ(label_at(cfg, at(2026, 6, 21, c.minute)).has_value(), c.inside);
  }
}

TEST(ResolveSchedule, RulePrecedenceAndLabels) {
  Config cfg = library_of({"a", "b", "c"});
  // Listed from the weakest to the strongest, so the exact date has to win by rank and not by
  // position.
  cfg.schedule.rules = {rule("a", weekdays({}), "weekly"), rule("b", weekdays({7}), "sunday"),
                        rule("c", exact(2026, 6, 21), "exact")};
  const ScheduleTime sunday = at(2026, 6, 21);
  EXPECT_EQ(label_at(cfg, sunday), "exact");
  // A rule whose wallpaper is not in the library is passed over, and the next best one is used.
  cfg.schedule.rules[2].wallpaper_id = "removed";
  EXPECT_EQ(label_at(cfg, sunday), "weekly");  // equal ranks: the earlier rule
  cfg.schedule.rules[0].enabled = false;
  EXPECT_EQ(label_at(cfg, sunday), "sunday");
  // A name of nothing but spaces, the wide U+3000 included, gives the general label. A name with
  // other text is shown as it stands, outer spaces and all.
  cfg.schedule.rules[1].name = " \u3000 ";
  EXPECT_EQ(label_at(cfg, sunday), "定时规则");
  cfg.schedule.rules[1].name = "  spaced  ";
  EXPECT_EQ(label_at(cfg, sunday), "  spaced  ");
  // Nothing is left to choose: the first rule is disabled, this one has no wallpaper, and the
  // third points at a removed one.
  cfg.schedule.rules[1].wallpaper_id = "";
  EXPECT_EQ(label_at(cfg, sunday), std::nullopt);
  // The first rule would win again, so the empty label that follows is due to the main switch
  // alone.
  cfg.schedule.rules[0].enabled = true;
  cfg.schedule.rules_enabled = false;
  EXPECT_EQ(label_at(cfg, sunday), std::nullopt);
}

TEST(ResolveSchedule, DayPhaseSlots) {
  Config cfg = library_of({"dawn", "day", "dusk", "night"});
  // A reference into cfg, so the later changes to the slots reach the configuration being
  // resolved.
  SolarSlots& s = cfg.schedule.solar;  // Beijing by default
  s.enabled = true;
  s.dawn_wallpaper_id = "dawn";
  s.day_wallpaper_id = "day";
  s.dusk_wallpaper_id = "dusk";
  s.night_wallpaper_id = "night";
  // 2026-06-21 at UTC+8: dawn 253..315, day 316..1155, dusk 1156..1233.
  const std::pair<int, const char*> cases[] = {{252, "night"}, {253, "dawn"},   {315, "dawn"},
                                               {316, "day"},   {1155, "day"},   {1156, "dusk"},
                                               {1233, "dusk"}, {1234, "night"}, {1439, "night"}};
  const std::pair<const char*, const char*> labels[] = {{"dawn", "昼夜节律 · 晨曦"},
                                                        {"day", "昼夜节律 · 白昼"},
                                                        {"dusk", "昼夜节律 · 黄昏"},
                                                        {"night", "昼夜节律 · 夜晚"}};
  // Each phase is tried at its first and last minute. Night lies on both sides of midnight: it
  // covers 252 as well as 1234 and 1439.
  for (const auto& [minute, id] : cases) {
    const ScheduleDecision d = resolve_schedule(cfg, cfg.layout, cfg.assignments, at(2026, 6, 21, minute), 0);
    // Stops the test here if the list is empty, since the next line indexes it.
    ASSERT_EQ(d.assignments.size(), 1u);
    EXPECT_EQ(d.assignments[0].wallpaper_id, id) << minute;
    for (const auto& [slot, label] : labels)
      if (std::string_view(slot) == id) {
        EXPECT_EQ(d.label, label);
      }
  }
  // An empty or removed slot hands over to the playlist, or to nothing.
  s.day_wallpaper_id.reset();
  // Minute 700 falls in the day phase, whose slot was just cleared. The other three slots are
  // still filled and must not step in.
  EXPECT_EQ(label_at(cfg, at(2026, 6, 21, 700)), std::nullopt);
  s.day_wallpaper_id = "gone";
  // The values are id, name, wallpaper ids, interval in seconds and shuffle.
  cfg.playlists.push_back({"p", "Mix", {"night"}, 60, false});
  cfg.schedule.playlist_enabled = true;
  cfg.schedule.active_playlist_id = "p";
  EXPECT_EQ(label_at(cfg, at(2026, 6, 21, 700)), "播放列表 · Mix");
  // A rule outranks the day phase.
  cfg.schedule.rules.push_back(rule("dawn", weekdays({}), "rule"));
  // Minute 253 is dawn and the dawn slot uses the same wallpaper as the rule, so only the label
  // shows which of them won.
  EXPECT_EQ(label_at(cfg, at(2026, 6, 21, 253)), "rule");
}

TEST(ResolveSchedule, PlaylistRotation) {
  Config cfg = library_of({"a", "b", "c"});
  cfg.schedule.playlist_enabled = true;
  cfg.schedule.active_playlist_id = "p";
  // The active playlist comes second, so it must be found by id. "gone" is not in the library and
  // is dropped before counting, which leaves a, b, c.
  cfg.playlists = {{"other", "x", {"c"}, 60, false}, {"p", "Mix", {"a", "gone", "b", "c"}, 60, false}};
  ScheduleTime t = at(2026, 6, 21);
  t.unix_secs = 1'000'000;  // slot 16666
  // Captures by reference, so each call sees the latest changes to cfg and t.
  auto pick = [&](std::uint64_t offset) {
    return resolve_schedule(cfg, cfg.layout, cfg.assignments, t, offset).assignments.at(0).wallpaper_id;
  };
  // 1'000'000 / 60 is slot 16666, and 16666 % 3 is 1, the second entry. An offset of 2 makes it
  // 16668, which divides evenly and gives the first.
  EXPECT_EQ(pick(0), "b");
  EXPECT_EQ(pick(2), "a");
  EXPECT_EQ(pick(std::numeric_limits<std::uint64_t>::max()), "a");  // wraps: slot 16665
  // An interval below 10 s counts as 10 s.
  cfg.playlists[1].interval_secs = 5;
  t.unix_secs = 19;
  // 19 / 10 is slot 1. With the interval of 5 taken as written it would be slot 3, and the result
  // "a".
  EXPECT_EQ(pick(0), "b");
  t.unix_secs = 20;
  EXPECT_EQ(pick(0), "c");
  t.unix_secs = -50;  // before 1970: slot 0
  EXPECT_EQ(pick(0), "a");
  // Shuffle draws SplitMix64 of the slot.
  cfg.playlists[1].shuffle = true;
  t.unix_secs = 1'000'000;
  cfg.playlists[1].interval_secs = 60;
  // The draw depends on the slot alone, so the same slot gives the same wallpaper each time. It
  // also indexes the list without "gone".
  EXPECT_EQ(pick(0), std::vector<std::string>({"a", "b", "c"})[splitmix64(16666) % 3]);
  cfg.playlists[1].wallpaper_ids = {"gone", "c"};
  // With one usable entry the remainder is 0 for any draw.
  for (std::uint64_t o = 0; o < 20; ++o) EXPECT_EQ(pick(o), "c");
  // Unknown or empty playlists change nothing.
  cfg.playlists[1].wallpaper_ids = {"gone"};
  // No entry is usable here, so the resolver has to give up before it divides by the length of the
  // list.
  EXPECT_EQ(label_at(cfg, t), std::nullopt);
  cfg.schedule.active_playlist_id = "missing";
  EXPECT_EQ(label_at(cfg, t), std::nullopt);
}

TEST(ResolveSchedule, AssignmentOverrides) {
  // The two monitors have different fits, so the results show which one was carried over.
  const std::vector<Assignment> start = {{"A", "x", FitMode::contain}, {"B", "y", FitMode::stretch}};
  using V = std::vector<Assignment>;
  struct Case {
    const char* what;
    LayoutMode layout;
    std::vector<Assignment> assignments;
    const char* monitor;
    std::optional<FitMode> fit;
    V want;
  };
  // Per monitor, a known id is changed in place and an unknown one is appended; "*" replaces the
  // whole list. Clone and span ignore the monitor and give a single "*" entry. Without a fit of
  // its own, the override takes the fit of the entry it changes, else that of the first entry,
  // else cover.
  const Case cases[] = {
      {"per monitor, B, keep fit",
       LayoutMode::perMonitor,
       start,
       "B",
       std::nullopt,
       {{"A", "x", FitMode::contain}, {"B", "w", FitMode::stretch}}},
      {"per monitor, B, new fit",
       LayoutMode::perMonitor,
       start,
       "B",
       FitMode::center,
       {{"A", "x", FitMode::contain}, {"B", "w", FitMode::center}}},
      {"per monitor, C appended with first fit",
       LayoutMode::perMonitor,
       start,
       "C",
       std::nullopt,
       {{"A", "x", FitMode::contain}, {"B", "y", FitMode::stretch}, {"C", "w", FitMode::contain}}},
      {"per monitor, empty id is a monitor",
       LayoutMode::perMonitor,
       start,
       "",
       std::nullopt,
       {{"A", "x", FitMode::contain}, {"B", "y", FitMode::stretch}, {"", "w", FitMode::contain}}},
      {"per monitor, * replaces all", LayoutMode::perMonitor, start, "*", std::nullopt, {{"*", "w", FitMode::contain}}},
      {"clone", LayoutMode::clone, start, "B", std::nullopt, {{"*", "w", FitMode::contain}}},
      {"span with fit", LayoutMode::span, start, "B", FitMode::stretch, {{"*", "w", FitMode::stretch}}},
      {"nothing to start from", LayoutMode::clone, {}, "*", std::nullopt, {{"*", "w", FitMode::cover}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(apply_assignment_override(c.assignments, c.layout, c.monitor, "w", c.fit), c.want);
  }
  // Through a rule and through the playlist (always one "*" element).
  Config cfg = library_of({"w"});
  cfg.layout = LayoutMode::perMonitor;
  cfg.assignments = start;
  ScheduleRule r = rule("w", weekdays({}));
  r.monitor_id = "B";
  cfg.schedule.rules.push_back(r);
  const auto [layout, assignments] = effective_assignments(cfg);
  // The rule names B and sets no fit, so the result must equal the first case of the table.
  EXPECT_EQ(resolve_schedule(cfg, layout, assignments, at(2026, 6, 21), 0).assignments, cases[0].want);
  // Rules outrank the playlist, so they are removed to let it take effect.
  cfg.schedule.rules.clear();
  cfg.playlists = {{"p", "Mix", {"w"}, 60, false}};
  cfg.schedule.playlist_enabled = true;
  cfg.schedule.active_playlist_id = "p";
  EXPECT_EQ(resolve_schedule(cfg, layout, assignments, at(2026, 6, 21), 0).assignments,
            V({{"*", "w", FitMode::contain}}));
  cfg.schedule.playlist_enabled = false;
  const ScheduleDecision none = resolve_schedule(cfg, layout, assignments, at(2026, 6, 21), 0);
  // With no source active, the assignments passed in come back unchanged and without a label.
  EXPECT_EQ(none.assignments, start);
  EXPECT_EQ(none.label, std::nullopt);
}

TEST(ApplyProfile, CopiesTheProfileIntoTheConfiguration) {
  Config cfg = library_of({"a"});
  cfg.assignments = {{"*", "a", FitMode::cover}};
  cfg.schedule.active_playlist_id = "keep";
  cfg.active_profile_id = "before";
  WallpaperProfile p;
  p.id = "p1";
  p.name = "Night";
  p.layout = LayoutMode::perMonitor;
  p.audio = true;
  p.volume = 1.7f;
  p.hide_desktop_icons = true;
  p.taskbar_style = TaskbarStyle::acrylic;
  p.taskbar_color = "#000000";
  p.taskbar_opacity = -0.2f;
  // Same id but another layout, so the layout after applying tells which of the two was used.
  WallpaperProfile twin = p;
  twin.layout = LayoutMode::span;
  cfg.profiles = {p, twin};

  const Config untouched = cfg;
  // Ids must match exactly: a different case or a trailing space is not found, and a failed call
  // leaves the configuration as it was.
  EXPECT_FALSE(apply_profile(cfg, "P1"));
  EXPECT_FALSE(apply_profile(cfg, "p1 "));
  EXPECT_EQ(cfg, untouched);

  ASSERT_TRUE(apply_profile(cfg, "p1"));
  EXPECT_EQ(cfg.layout, LayoutMode::perMonitor);  // the first of two with that id
  EXPECT_TRUE(cfg.assignments.empty());           // replaced even by an empty list
  EXPECT_TRUE(cfg.settings.audio);
  // Volume and opacity are limited to 0 to 1 on the way in: 1.7 becomes 1 and -0.2 becomes 0. Both
  // limits are exact floats, so plain equality works.
  EXPECT_EQ(cfg.settings.volume, 1.0f);
  EXPECT_EQ(cfg.settings.taskbar_opacity, 0.0f);
  EXPECT_TRUE(cfg.settings.hide_desktop_icons);
  EXPECT_EQ(cfg.settings.taskbar_style, TaskbarStyle::acrylic);
  EXPECT_EQ(cfg.settings.taskbar_color, "#000000");
  // The profile names no playlist, so the current choice stays.
  EXPECT_EQ(cfg.schedule.active_playlist_id, "keep");
  EXPECT_EQ(cfg.active_profile_id, "p1");
  EXPECT_EQ(cfg.profiles[0], p);  // the profile keeps its own values
  EXPECT_EQ(cfg.wallpapers, untouched.wallpapers);
  EXPECT_EQ(cfg.schedule.playlist_enabled, untouched.schedule.playlist_enabled);

  // A new id makes the second profile reachable, as the first no longer hides it.
  cfg.profiles[1].id = "p2";
  cfg.profiles[1].active_playlist_id = "no such playlist";
  ASSERT_TRUE(apply_profile(cfg, "p2"));
  // The playlist id is copied without a check that such a playlist exists.
  EXPECT_EQ(cfg.schedule.active_playlist_id, "no such playlist");
  EXPECT_EQ(cfg.active_profile_id, "p2");
}

}  // namespace
}  // namespace kr::core
