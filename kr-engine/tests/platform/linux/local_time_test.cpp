// The overlay's clock and date agree with the C library's local time in
// zones east and west of UTC, half-hour ones included.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "kr/engine/scene/widget_overlay.hpp"

namespace kr::engine {
namespace {

TEST(LocalDateTime, MatchesTheSystemClockInEveryZone) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  for (const char* zone : {"UTC0", "CST-8", "NST+3:30", "LINT-14", "SST+11"}) {
    SCOPED_TRACE(zone);
    ::setenv("TZ", zone, 1);
    ::tzset();
    LocalDateTime ours;
    tm theirs{};
    // Read both within one second so that neither crosses a boundary.
    for (int attempt = 0; attempt < 5; ++attempt) {
      const time_t before = ::time(nullptr);
      ours = local_date_time_now();
      ASSERT_NE(::localtime_r(&before, &theirs), nullptr);
      if (::time(nullptr) == before) break;
    }
    EXPECT_EQ(ours.year, theirs.tm_year + 1900);
    EXPECT_EQ(ours.month, static_cast<std::uint32_t>(theirs.tm_mon + 1));
    EXPECT_EQ(ours.day, static_cast<std::uint32_t>(theirs.tm_mday));
    EXPECT_EQ(ours.weekday, static_cast<std::uint32_t>(theirs.tm_wday));
    EXPECT_EQ(ours.hour, static_cast<std::uint32_t>(theirs.tm_hour));
    EXPECT_EQ(ours.minute, static_cast<std::uint32_t>(theirs.tm_min));
    EXPECT_EQ(ours.second, static_cast<std::uint32_t>(theirs.tm_sec));
  }
  if (old)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace kr::engine
