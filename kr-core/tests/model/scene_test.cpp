/*
 * Checks how a month and day are placed in a given year, and which values a default scene holds.
 * The date cases run from one table in which an empty result means there is no such date. The
 * defaults are compared in memory, without going through JSON.
 */
#include "kr/core/model/scene.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace kr::core {
namespace {

namespace ch = std::chrono;

TEST(DateInYear, LeapDayAndInvalidDates) {
  struct Case {
    std::uint32_t month, day;
    std::int32_t year;
    std::optional<ch::year_month_day> want;
  };
  // Does not validate its arguments, so the table has to pass it real dates.
  const auto ymd = [](int y, unsigned m, unsigned d) {
    return ch::year_month_day{ch::year{y}, ch::month{m}, ch::day{d}};
  };
  // 29 February becomes the 28th in a common year: 1900 is divisible by 100 but not by 400, while
  // 2000 is a leap year. Other impossible days are not moved, so 30 February gives nothing even in
  // 2024. The i32 limits lie far outside the years chrono can hold, -32767 to 32767.
  const Case cases[] = {
      {2, 29, 2024, ymd(2024, 2, 29)},
      {2, 29, 2025, ymd(2025, 2, 28)},
      {2, 29, 1900, ymd(1900, 2, 28)},
      {2, 29, 2000, ymd(2000, 2, 29)},
      {1, 1, 2027, ymd(2027, 1, 1)},
      {12, 31, -400, ymd(-400, 12, 31)},
      {2, 30, 2024, std::nullopt},
      {4, 31, 2025, std::nullopt},
      {13, 1, 2025, std::nullopt},
      {0, 1, 2025, std::nullopt},
      {1, 0, 2025, std::nullopt},
      {1, 32, 2025, std::nullopt},
      {300, 300, 2025, std::nullopt},
      {std::numeric_limits<std::uint32_t>::max(), 1, 2025, std::nullopt},
      {1, 1, std::numeric_limits<std::int32_t>::max(), std::nullopt},
      {2, 29, std::numeric_limits<std::int32_t>::min(), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(date_in_year(c.month, c.day, c.year), c.want) << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(SceneDefaults, MatchTheDocumentedValues) {
  const SceneConfig s = default_scene_config();
  EXPECT_EQ(s.background_color_a, "#091124");
  EXPECT_EQ(s.background_color_b, "#142542");
  EXPECT_FALSE(s.background_image);
  EXPECT_EQ(s.parallax_strength, 0.04f);
  EXPECT_TRUE(s.layers.empty());
  EXPECT_FALSE(s.photo_motion);
  EXPECT_EQ(s.particles.kind, ParticleKind::none);
  EXPECT_EQ(s.particles.count, 120u);
  EXPECT_EQ(s.particles.wind, 0.18f);
  EXPECT_TRUE(s.particles.audio_pulse);
  EXPECT_TRUE(s.widgets.clock24h);
  EXPECT_FALSE(s.widgets.show_clock);
  EXPECT_EQ(s.widgets.position, WidgetPosition::center);
  EXPECT_EQ(s.widgets.opacity, 0.92f);
  // The default scene has no layers or regions, so their defaults are checked on freshly built
  // objects.
  EXPECT_EQ(SceneLayer{}.scale, 1.06f);
  EXPECT_EQ(MotionRegion{}.radius, 0.12f);
}

}  // namespace
}  // namespace kr::core
