/*
 * Checks the solar time and phase functions and the Unix millisecond clock with fixed examples,
 * extreme inputs and a second evaluation of the same series. Times are minutes of the local day, 0
 * to 1439, and the UTC offset is given in minutes. solar_times is compared with literal values,
 * with single events from solar_event_minute, and with reference_event over a grid of places,
 * offsets and dates. Those reference values need a day of the year, which reference_day_of_year
 * derives through chrono. The phase tests start from ready-made SolarTimes and so do not depend on
 * the astronomy.
 */
#include "kr/core/time/solar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>

namespace kr::core {
namespace {

using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

constexpr double beijing_lat = 39.9042;
constexpr double beijing_lon = 116.4074;

// The rows fix the fallbacks as well as the series. Without a sunrise or sunset the values are 360
// and 1080, and a missing dawn or dusk lies 30 minutes outside them, giving 330 and 1110. In the
// polar night row the twilight is real while sunrise and sunset are fallbacks, so dawn (571) comes
// after sunrise (360). At offset 0 Beijing's dawn is 253 - 480 = -227, which wraps to 1213.
TEST(SolarTimes, WorkedExamples) {
  struct Case {
    const char* what;
    double lat, lon;
    int y, m, d, offset;
    SolarTimes want;
  };
  const Case cases[] = {
      {"Beijing midsummer", beijing_lat, beijing_lon, 2026, 6, 21, 480, {253, 286, 1186, 1219}},
      {"Beijing midwinter", beijing_lat, beijing_lon, 2026, 12, 21, 480, {422, 452, 1012, 1043}},
      {"polar day: every fallback", 69.65, 18.96, 2026, 6, 21, 120, {330, 360, 1080, 1110}},
      {"polar night with twilight", 69.65, 18.96, 2026, 12, 21, 60, {571, 360, 1080, 833}},
      {"Beijing at UTC: morning wraps", beijing_lat, beijing_lon, 2026, 6, 21, 0, {1213, 1246, 706, 739}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SolarTimes t =
        solar_times(c.lat, c.lon, c.y, static_cast<std::uint8_t>(c.m), static_cast<std::uint8_t>(c.d), c.offset);
    EXPECT_EQ(t.dawn_mins, c.want.dawn_mins);
    EXPECT_EQ(t.sunrise_mins, c.want.sunrise_mins);
    EXPECT_EQ(t.sunset_mins, c.want.sunset_mins);
    EXPECT_EQ(t.dusk_mins, c.want.dusk_mins);
  }
}

TEST(SolarTimes, DatesOutsideTheCalendarArePulledIn) {
  auto at = [](int y, int m, int d) {
    return solar_times(beijing_lat, beijing_lon, y, static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(d), 480);
  };
  // Builds the expected times straight from a day number, counted from 1, so that only the
  // handling of the date is under test. The optionals are dereferenced unchecked, which is fine at
  // Beijing's latitude, where the sun crosses both zenith angles on every day of the year.
  auto on_day = [](std::uint32_t n) {
    return SolarTimes{*solar_event_minute(beijing_lat, beijing_lon, n, 480, 96, true),
                      *solar_event_minute(beijing_lat, beijing_lon, n, 480, 90.833, true),
                      *solar_event_minute(beijing_lat, beijing_lon, n, 480, 90.833, false),
                      *solar_event_minute(beijing_lat, beijing_lon, n, 480, 96, false)};
  };
  EXPECT_EQ(at(2024, 2, 29), on_day(60));
  // February 30 becomes February 28, day 31 + 28 = 59. Month and day are pulled in separately:
  // month 13 becomes 12 and day 40 becomes 31, which is day 365, or 366 in a leap year.
  EXPECT_EQ(at(2026, 2, 30), on_day(59));
  EXPECT_EQ(at(2026, 0, 0), on_day(1));
  EXPECT_EQ(at(2026, 13, 40), on_day(365));
  EXPECT_EQ(at(2024, 13, 40), on_day(366));
  // The century rule: 1900 is no leap year, so February 29 falls back to day 59, while 2000 is one
  // and keeps day 60.
  EXPECT_EQ(at(1900, 2, 29), on_day(59));
  EXPECT_EQ(at(2000, 2, 29), on_day(60));
  EXPECT_EQ(at(2026, 255, 255), on_day(365));
}

// At 90 degrees the cosine of the latitude vanishes and the hour angle formula would divide by
// almost nothing, so latitudes are held within 89.9 on either side. Each month is tried, because
// near the pole most dates end in fallbacks and one date alone would prove little.
TEST(SolarTimes, LatitudeBeyondThePoleIsTheLastParallel) {
  for (int m = 1; m <= 12; ++m) {
    const auto month = static_cast<std::uint8_t>(m);
    EXPECT_EQ(solar_times(90, 10, 2026, month, 5, 60), solar_times(89.9, 10, 2026, month, 5, 60));
    EXPECT_EQ(solar_times(1e9, 10, 2026, month, 5, 60), solar_times(89.9, 10, 2026, month, 5, 60));
    EXPECT_EQ(solar_times(-91, 10, 2026, month, 5, 60), solar_times(-89.9, 10, 2026, month, 5, 60));
  }
}

TEST(SolarTimes, AbsurdInputsGiveFallbacksNotUndefinedBehaviour) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  const SolarTimes fallback{330, 360, 1080, 1110};
  EXPECT_EQ(solar_times(nan, 0, 2026, 6, 1, 0), fallback);
  EXPECT_EQ(solar_times(10, nan, 2026, 6, 1, 0), fallback);
  EXPECT_EQ(solar_times(10, inf, 2026, 6, 1, 0), fallback);
  // Adding the extreme offsets or subtracting from the lowest year would overflow in 32-bit
  // arithmetic. No exact times are expected here, only that computed values and fallbacks alike
  // stay within the day.
  for (std::int32_t offset :
       {std::numeric_limits<std::int32_t>::min(), -1, 0, 1, std::numeric_limits<std::int32_t>::max()}) {
    for (double lon : {-1e300, -180.0, 0.0, 179.99, 1e300}) {
      const SolarTimes t = solar_times(45, lon, std::numeric_limits<std::int32_t>::min(), 2, 29, offset);
      for (auto v : {t.dawn_mins, t.sunrise_mins, t.sunset_mins, t.dusk_mins}) EXPECT_LE(v, 1439);
    }
  }
  EXPECT_FALSE(solar_event_minute(45, 0, 0xFFFFFFFFu, 0, nan, true).has_value());
  // A missing event counts as 0 and passes; what is tested is that an impossible day number cannot
  // yield a minute beyond the day.
  EXPECT_LE(solar_event_minute(45, 0, 0xFFFFFFFFu, 0, 90, true).value_or(0), 1439);
}

// The published series evaluated again, written independently of the
// program: chrono calendar, degrees converted with std::numbers::pi.
std::optional<int> reference_event(double lat, double lon, int doy, int offset, double zenith, bool rising) {
  const double rad = std::numbers::pi / 180.0;
  lat = lat > 89.9 ? 89.9 : lat < -89.9 ? -89.9 : lat;
  // The angle of the year in radians: 0 on day 1, with 365 days to the circle in leap years too.
  const double g = 2.0 * std::numbers::pi / 365.0 * (doy - 1);
  double decl = 0.006918;
  const double dc[3] = {-0.399912, -0.006758, -0.002697};
  const double ds[3] = {0.070257, 0.000907, 0.00148};
  for (int k = 1; k <= 3; ++k) decl += dc[k - 1] * std::cos(k * g) + ds[k - 1] * std::sin(k * g);
  // The cosine of the hour angle at which the sun stands at the given zenith angle. The
  // declination is already in radians; latitude and zenith are converted here.
  const double cos_h =
      std::cos(zenith * rad) / (std::cos(lat * rad) * std::cos(decl)) - std::tan(lat * rad) * std::tan(decl);
  // Beyond 1 the sun stays below that zenith angle all day, beyond -1 it stays above it; either
  // way there is no event.
  if (cos_h > 1 || cos_h < -1) return std::nullopt;
  // In degrees, positive before noon, so that subtracting it below moves a rising event earlier
  // and a setting event later.
  const double h = std::acos(cos_h) / rad * (rising ? 1 : -1);
  const double eot = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) - 0.014615 * std::cos(2 * g) -
                               0.040849 * std::sin(2 * g));
  // Noon is minute 720 and each degree of longitude is 4 minutes. For Beijing at offset 480, 480 +
  // 720 - 465.6 gives about 734 for solar noon before the equation of time is taken off.
  double t = std::fmod(offset + 720 - 4 * (lon + h) - eot, 1440.0);
  // fmod keeps the sign of its first argument, so a time on the previous day is still negative
  // here.
  if (t < 0) t += 1440;
  const int minute = static_cast<int>(std::lround(t));
  // A time from 1439.5 upwards rounds to 1440, which is held at 1439 and not wrapped to 0.
  return minute > 1439 ? 1439 : minute;
}

// Pulls only the day into its month, so the month must already be 1 to 12. 2026-04-31 counts as
// April 30, day 120, and 2026-11-0 as November 1, day 305.
int reference_day_of_year(int y, int m, int d) {
  using namespace std::chrono;
  const year_month_day last{year{y} / month{static_cast<unsigned>(m)} / std::chrono::last};
  const unsigned dd = std::min<unsigned>(std::max(d, 1), static_cast<unsigned>(last.day()));
  const sys_days date{year{y} / month{static_cast<unsigned>(m)} / day{dd}};
  return static_cast<int>((date - sys_days{year{y} / January / 1}).count()) + 1;
}

TEST(SolarTimes, AgreesWithAnIndependentEvaluation) {
  const double latitudes[] = {0,     1.5,    -23.44, 39.9042, -33.87, 51.48, 60.17, 64.8,
                              66.56, -66.56, 69.65,  78.22,   -77.85, 89.9,  95,    -120};
  const double longitudes[] = {0, 116.4074, -0.0005, 179.999, -179.999, 180, -180, 72.8, -122.4, 18.96};
  const int offsets[] = {0, 480, -480, 60, -600, 840, -720, 345, 330, -210, 765, 14 * 60, -12 * 60};
  const int dates[][3] = {{2026, 1, 1},   {2026, 3, 20},  {2026, 6, 21}, {2026, 9, 23}, {2026, 12, 21}, {2024, 2, 29},
                          {2024, 12, 31}, {2025, 12, 31}, {1900, 3, 1},  {2000, 7, 15}, {2026, 4, 31},  {2026, 11, 0}};
  // Counts the combinations in which all four times agree exactly.
  int checked = 0;
  for (double lat : latitudes)
    for (double lon : longitudes)
      for (int offset : offsets)
        for (const auto& date : dates) {
          const int doy = reference_day_of_year(date[0], date[1], date[2]);
          const auto rise = reference_event(lat, lon, doy, offset, 90.833, true);
          const auto set = reference_event(lat, lon, doy, offset, 90.833, false);
          const auto dawn = reference_event(lat, lon, doy, offset, 96, true);
          const auto dusk = reference_event(lat, lon, doy, offset, 96, false);
          const int sunrise = rise.value_or(360);
          const int sunset = set.value_or(1080);
          // The twilight fallbacks hang on the sunrise and sunset already chosen, whether computed
          // or fallback, and are cut at the ends of the day instead of wrapping.
          const SolarTimes want{static_cast<std::uint16_t>(dawn.value_or(std::max(sunrise - 30, 0))),
                                static_cast<std::uint16_t>(sunrise), static_cast<std::uint16_t>(sunset),
                                static_cast<std::uint16_t>(dusk.value_or(std::min(sunset + 30, 1439)))};
          const SolarTimes got = solar_times(lat, lon, date[0], static_cast<std::uint8_t>(date[1]),
                                             static_cast<std::uint8_t>(date[2]), offset);
          // Both sides round the same series; a last-bit difference may only
          // move a minute that lies on a half.
          for (auto [g, w] : {std::pair{got.dawn_mins, want.dawn_mins},
                              {got.sunrise_mins, want.sunrise_mins},
                              {got.sunset_mins, want.sunset_mins},
                              {got.dusk_mins, want.dusk_mins}}) {
            const int diff = std::abs(int{g} - int{w});
            // 1439 is the distance between minute 0 and minute 1439: a time right at midnight may
            // land on either side of it.
            EXPECT_TRUE(diff == 0 || diff == 1 || diff == 1439)
                << lat << " " << lon << " " << offset << " " << date[0] << "-" << date[1] << "-" << date[2];
          }
          checked += got == want;
        }
  // Keeps the tolerance above from hiding a comparison that never matches exactly.
  EXPECT_GT(checked, 0);
}

TEST(SolarPhase, MinutesOfTheWorkedExamples) {
  struct Range {
    // Both ends are inclusive. They are int because one range ends at 65535, where a 16-bit
    // counter would wrap and the loop would never finish.
    int from, to;
    SolarPhase phase;
  };
  struct Case {
    const char* what;
    SolarTimes times;
    std::vector<Range> ranges;
  };
  // In the midsummer row dawn lasts until 30 minutes after sunrise (286 + 30 = 316), dusk starts
  // 30 minutes before sunset (1186 - 30 = 1156) and ends 15 minutes after the dusk time (1219 + 15
  // = 1234). The other rows pin what happens when the times are out of order. With 65535 in each
  // field, a 16-bit sum such as sunrise + 30 would wrap to 29 and bring up a false phase early in
  // the day.
  const Case cases[] = {
      {"Beijing midsummer",
       {253, 286, 1186, 1219},
       {{0, 252, SolarPhase::night},
        {253, 315, SolarPhase::dawn},
        {316, 1155, SolarPhase::day},
        {1156, 1233, SolarPhase::dusk},
        {1234, 1439, SolarPhase::night}}},
      {"polar night: no dawn, no dusk",
       {571, 360, 1080, 833},
       {{0, 389, SolarPhase::night}, {390, 1049, SolarPhase::day}, {1050, 1439, SolarPhase::night}}},
      {"wrapped morning",
       {1213, 1246, 706, 739},
       {{0, 705, SolarPhase::night}, {706, 753, SolarPhase::dusk}, {754, 1439, SolarPhase::night}}},
      {"absurd fields saturate",
       {65535, 65535, 65535, 65535},
       {{0, 65534, SolarPhase::night}, {65535, 65535, SolarPhase::night}}},
      {"zeros", {0, 0, 0, 0}, {{0, 14, SolarPhase::dusk}, {15, 1439, SolarPhase::night}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Range& r : c.ranges)
      for (int m = r.from; m <= r.to; ++m)
        ASSERT_EQ(solar_phase_at(c.times, static_cast<std::uint16_t>(m)), r.phase) << m;
  }
  EXPECT_EQ(solar_phase_label(SolarPhase::dawn), "晨曦");
  EXPECT_EQ(solar_phase_label(SolarPhase::day), "白昼");
  EXPECT_EQ(solar_phase_label(SolarPhase::dusk), "黄昏");
  EXPECT_EQ(solar_phase_label(SolarPhase::night), "夜晚");
}

TEST(Clock, UnixMilliseconds) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(unix_ms_at(epoch + microseconds(1500)), 1u);
  EXPECT_EQ(unix_ms_at(epoch), 0u);
  // Moments before the epoch give 0; a negative count turned into an unsigned number would be
  // enormous.
  EXPECT_EQ(unix_ms_at(epoch - microseconds(1)), 0u);
  EXPECT_EQ(unix_ms_at(epoch - hours(24 * 365)), 0u);
  // Part milliseconds are dropped, not rounded: 999,999 microseconds count as 999 milliseconds.
  EXPECT_EQ(unix_ms_at(epoch + seconds(1'700'000'000) + microseconds(999'999)), 1'700'000'000'999u);
  const auto before = unix_ms_at(system_clock::now());
  const auto now = now_unix_ms();
  EXPECT_GE(now, before);
  // Catches a result in seconds, which would be about a thousand times too small. It relies on the
  // machine's clock being set past that moment.
  EXPECT_GT(now, 1'700'000'000'000u);
}

}  // namespace
}  // namespace kr::core
