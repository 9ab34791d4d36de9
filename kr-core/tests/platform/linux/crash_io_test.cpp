/*
 * Compares the crash path's own UTC offsets with the C library's, under zones given as TZ rules.
 * Each zone is put in the environment first and then prepared, since local_offset_at answers from
 * that preparation. The caller's zone is put back and prepared again at the end, as TZ belongs to
 * the whole process.
 */
#include "kr/core/platform/crash_io.hpp"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace kr::core::platform::crash_io {
namespace {

std::int32_t zone_offset(std::int64_t t) {
  const time_t tt = static_cast<time_t>(t);
  tm local{};
  localtime_r(&tt, &local);
  return static_cast<std::int32_t>(local.tm_gmtoff);
}

TEST(LocalOffsets, FollowTheZoneToTheSecondOfEachChange) {
  struct Case {
    const char* tz;
    bool seasons;
  };
  // TZ counts westward, so the signs are reversed: "-10:30" means 10.5 hours ahead of UTC, a
  // tm_gmtoff of 37800.
  const Case cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", true},            // summer time, changes at 01:00 UTC
      {"<+1030>-10:30<+11>-11,M10.1.0,M4.1.0", true},  // half hours, southern summer
      {"<+0530>-5:30", false},
  };
  const char* old = std::getenv("TZ");
  // A copy, because setenv may invalidate the pointer getenv gave.
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    prepare_local_offsets();
    const std::int64_t start = now_utc().seconds;
    int changes = 0;
    // Hour by hour over two years; second by second through each hour in
    // which the zone changed.
    for (std::int64_t h = start; h < start + 2 * 365 * 86400; h += 3600) {
      ASSERT_EQ(local_offset_at(h), zone_offset(h)) << h;
      if (zone_offset(h + 3600) == zone_offset(h)) continue;
      ++changes;
      // Both ends are included, so the seconds just before and just after the change are compared.
      for (std::int64_t t = h; t <= h + 3600; ++t) ASSERT_EQ(local_offset_at(t), zone_offset(t)) << t;
    }
    if (c.seasons) {
      // Change days move from year to year, so 730 days can hold three changes instead of four.
      EXPECT_GE(changes, 3);
    } else {
      EXPECT_EQ(changes, 0);
    }
  }
  if (saved) {
    ::setenv("TZ", saved->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  prepare_local_offsets();
}

}  // namespace
}  // namespace kr::core::platform::crash_io
