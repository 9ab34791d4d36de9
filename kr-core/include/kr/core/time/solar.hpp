#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kr::core {

// A day's sun times as minutes of the local day, 0..1439. Not stored.
struct SolarTimes {
  std::uint16_t dawn_mins = 0;     // civil dawn: zenith 96° in the morning
  std::uint16_t sunrise_mins = 0;  // zenith 90.833° in the morning
  std::uint16_t sunset_mins = 0;   // zenith 90.833° in the evening
  std::uint16_t dusk_mins = 0;     // civil dusk: zenith 96° in the evening

  bool operator==(const SolarTimes&) const = default;
};

enum class SolarPhase : std::uint8_t { dawn, day, dusk, night };

// "晨曦", "白昼", "黄昏", "夜晚".
std::string_view solar_phase_label(SolarPhase phase);

// The local minute at which the sun reaches `zenith_deg` on that day of the
// year (morning when `rising`); none when it stays above or below it all day.
std::optional<std::uint16_t> solar_event_minute(double latitude, double longitude, std::uint32_t day_of_year,
                                                std::int32_t utc_offset_minutes, double zenith_deg, bool rising);

// Sun times of a local date; where the sun does not rise or set, sunrise is
// 06:00 and sunset 18:00, and missing twilight lies 30 minutes beyond them.
// Months and days outside the calendar are pulled into it.
SolarTimes solar_times(double latitude, double longitude, std::int32_t year, std::uint8_t month, std::uint8_t day,
                       std::int32_t utc_offset_minutes);

SolarPhase solar_phase_at(const SolarTimes& times, std::uint16_t minute_of_day);

// Milliseconds since 1970-01-01 UTC; 0 for a clock set before 1970.
std::uint64_t now_unix_ms();
std::uint64_t unix_ms_at(std::chrono::system_clock::time_point t);

}  // namespace kr::core
