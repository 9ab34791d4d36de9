/*
 * Estimates sunrise, sunset and twilight as minutes of the local day and sorts a minute into dawn,
 * day, dusk or night. solar_times turns the date into a day number and has solar_event_minute
 * solve for the moment the sun reaches a given angle from the zenith. Where the sun does not reach
 * it, as in polar summer or winter, substitute times are used, so solar_phase_at has four values
 * to work with. The last functions turn clock times into Unix milliseconds.
 */
#include "kr/core/time/solar.hpp"

#include <algorithm>
#include <cmath>

namespace kr::core {

namespace {

bool is_leap_year(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Out-of-range months and days are clamped, which also keeps the table index valid: 30 February
// 2023 counts as the 28th, day 59.
std::uint32_t day_of_year(std::int32_t year, std::uint8_t month, std::uint8_t day) {
  static constexpr std::uint8_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const int m = std::clamp<int>(month, 1, 12);
  const int len = m == 2 && is_leap_year(year) ? 29 : lengths[m - 1];
  std::uint32_t n = static_cast<std::uint32_t>(std::clamp<int>(day, 1, len));
  for (int i = 1; i < m; ++i) n += i == 2 && is_leap_year(year) ? 29 : lengths[i - 1];
  return n;
}

}  // namespace

std::string_view solar_phase_label(SolarPhase phase) {
  switch (phase) {
    case SolarPhase::dawn:
      return "晨曦";
    case SolarPhase::day:
      return "白昼";
    case SolarPhase::dusk:
      return "黄昏";
    case SolarPhase::night:
      return "夜晚";
  }
  return "夜晚";
}

std::optional<std::uint16_t> solar_event_minute(double latitude, double longitude, std::uint32_t day_of_year,
                                                std::int32_t utc_offset_minutes, double zenith_deg, bool rising) {
  constexpr double deg_per_rad = 57.29577951308232;
  // NaN passes through the clamp and ends as "no event" below.
  const double phi = std::clamp(latitude, -89.9, 89.9) / deg_per_rad;
  // The date as an angle in radians, 0 on 1 January; the series below take it as input.
  const double g = (static_cast<double>(day_of_year) - 1.0) * 0.01721420632103996;
  const double decl = 0.006918 - 0.399912 * std::cos(g) + 0.070257 * std::sin(g) - 0.006758 * std::cos(2 * g) +
                      0.000907 * std::sin(2 * g) - 0.002697 * std::cos(3 * g) + 0.00148 * std::sin(3 * g);
  // The cosine of the sun's hour angle at the event. The latitude limit of 89.9 degrees keeps
  // cos(phi) away from zero.
  const double c =
      std::cos(zenith_deg / deg_per_rad) / (std::cos(phi) * std::cos(decl)) - std::tan(phi) * std::tan(decl);
  // Beyond 1 either way, the sun stays above or below this angle all day. The negated form also
  // catches NaN, which fails every comparison.
  if (!(std::fabs(c) <= 1.0)) return std::nullopt;
  double h = std::acos(c) * deg_per_rad;
  if (!rising) h = -h;
  const double eot = 229.18 * (0.000075 + 0.001868 * std::cos(g) - 0.032077 * std::sin(g) - 0.014615 * std::cos(2 * g) -
                               0.040849 * std::sin(2 * g));
  // The earth turns one degree in 4 minutes. At longitude 0 and offset 0, ignoring eot, h = 90
  // gives 720 - 360 = 360, or 06:00, and h = -90 gives 1080, or 18:00.
  double t = static_cast<double>(utc_offset_minutes) + 720.0 - 4.0 * (longitude + h) - eot;
  t = std::fmod(t, 1440.0);
  // fmod keeps the sign, so -30 becomes 1410, late in the evening.
  if (t < 0) t += 1440.0;
  // A longitude of infinity or NaN has no minute.
  if (!std::isfinite(t)) return std::nullopt;
  // Rounding can reach 1440, which is not a minute of the day, hence the upper limit.
  return static_cast<std::uint16_t>(std::clamp(std::round(t), 0.0, 1439.0));
}

SolarTimes solar_times(double latitude, double longitude, std::int32_t year, std::uint8_t month, std::uint8_t day,
                       std::int32_t utc_offset_minutes) {
  const std::uint32_t n = day_of_year(year, month, day);
  auto event = [&](double zenith, bool rising) {
    return solar_event_minute(latitude, longitude, n, utc_offset_minutes, zenith, rising);
  };
  SolarTimes t;
  // The substitutes are 06:00 and 18:00. Sunrise and sunset must be set first, since a missing
  // dawn or dusk is placed 30 minutes outside them.
  t.sunrise_mins = event(90.833, true).value_or(360);
  t.sunset_mins = event(90.833, false).value_or(1080);
  t.dawn_mins =
      event(96.0, true).value_or(static_cast<std::uint16_t>(std::max(static_cast<int>(t.sunrise_mins) - 30, 0)));
  t.dusk_mins =
      event(96.0, false).value_or(static_cast<std::uint16_t>(std::min(static_cast<int>(t.sunset_mins) + 30, 1439)));
  return t;
}

// With dawn 330, sunrise 360, sunset 1080 and dusk 1110, dawn covers 330 to 389, day 390 to 1049,
// dusk 1050 to 1124, and night the rest.
SolarPhase solar_phase_at(const SolarTimes& times, std::uint16_t minute_of_day) {
  // Saturating, as the u16 arithmetic of the times allows any field value.
  const int m = minute_of_day;
  const int day_start = std::min(std::min(times.sunrise_mins + 30, 65535), int{times.sunset_mins});
  // Not letting dusk start before day_start keeps the phases from overlapping on short days:
  // sunrise 700 and sunset 720 put both limits at 720, so there is no day phase.
  const int dusk_start = std::max(std::max(times.sunset_mins - 30, 0), day_start);
  const int night_start = std::min(times.dusk_mins + 15, 1439);
  if (times.dawn_mins <= m && m < day_start) return SolarPhase::dawn;
  if (day_start <= m && m < dusk_start) return SolarPhase::day;
  if (dusk_start <= m && m < night_start) return SolarPhase::dusk;
  return SolarPhase::night;
}

std::uint64_t unix_ms_at(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // A time before 1970 would wrap to a huge value in the unsigned result.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::uint64_t now_unix_ms() { return unix_ms_at(std::chrono::system_clock::now()); }

}  // namespace kr::core
