/*
 * Checks which assignment a monitor gets under each layout, what a default assignment holds, and
 * how assignments and layout modes are read from and written to JSON. The choice tests build small
 * lists by hand and compare wallpaper ids. The JSON tests lean on helpers from the test namespace,
 * and where the text reader and the value reader word a failure differently, both results are
 * fetched and checked apart.
 */
#include "kr/core/model/monitor_layout.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/json_reads.hpp"

namespace kr::core {
namespace {

std::string shown(const std::vector<Assignment>& list, LayoutMode layout, std::string_view m) {
  const Assignment* a = assignment_for_monitor(list, layout, m);
  return a ? a->wallpaper_id : "<none>";
}

TEST(AssignmentForMonitor, ChoiceByLayout) {
  const std::vector<Assignment> star_and_m1{{"*", "A", FitMode::cover}, {"M1", "B", FitMode::contain}};
  // perMonitor prefers the exact id, so M1 gets B although the "*" entry comes first. M2 has no
  // entry and falls back to "*", giving A. clone and span pass over M1's own entry.
  EXPECT_EQ(shown(star_and_m1, LayoutMode::perMonitor, "M1"), "B");
  EXPECT_EQ(shown(star_and_m1, LayoutMode::perMonitor, "M2"), "A");
  EXPECT_EQ(shown(star_and_m1, LayoutMode::clone, "M1"), "A");
  EXPECT_EQ(shown(star_and_m1, LayoutMode::span, "M1"), "A");

  // Without a "*" entry an unmatched monitor still gets a wallpaper: M2 takes the first in the
  // list, B. Under clone M3 gets B too, despite its own entry C.
  const std::vector<Assignment> only_m1{{"M1", "B", FitMode::cover}, {"M3", "C", FitMode::cover}};
  EXPECT_EQ(shown(only_m1, LayoutMode::perMonitor, "M2"), "B");
  EXPECT_EQ(shown(only_m1, LayoutMode::perMonitor, "M3"), "C");
  EXPECT_EQ(shown(only_m1, LayoutMode::clone, "M3"), "B");

  // "*" counts only as the exact one-character id.
  const std::vector<Assignment> starry{{"M1", "B", FitMode::cover},
                                       {"**", "S", FitMode::cover},
                                       {"*", "A", FitMode::cover},
                                       {"*", "A2", FitMode::cover}};
  // The first of the two "*" entries wins, and it also beats the M1 entry that stands at the head
  // of the list.
  EXPECT_EQ(shown(starry, LayoutMode::perMonitor, "M2"), "A");
  EXPECT_EQ(shown(starry, LayoutMode::perMonitor, "**"), "S");

  // An empty list leaves nothing to fall back on, so the result is null.
  EXPECT_EQ(assignment_for_monitor({}, LayoutMode::perMonitor, "M1"), nullptr);
}

TEST(AssignmentDefaults, EveryMonitorCover) {
  const Assignment a;
  EXPECT_EQ(a.monitor_id, "*");
  EXPECT_EQ(a.wallpaper_id, "");
  EXPECT_EQ(a.fit, FitMode::cover);
}

TEST(AssignmentJson, KeysDefaultsAndForms) {
  using test::expect_error;
  using test::read_ok;
  const Assignment empty = read_ok<Assignment>("{}");
  EXPECT_EQ(empty, Assignment{});
  EXPECT_EQ(to_json_compact(empty).value(), R"({"monitorId":"*","wallpaperId":"","fit":"cover"})");
  EXPECT_EQ(to_json_compact(read_ok<Assignment>(R"({"wallpaperId": "w", "monitorId": "M1"})")).value(),
            R"({"monitorId":"M1","wallpaperId":"w","fit":"cover"})");
  // An enumeration may also be a map with one key and a null value; it is written back as a plain
  // string.
  EXPECT_EQ(to_json_compact(read_ok<Assignment>(R"({"fit": {"contain": null}})")).value(),
            R"({"monitorId":"*","wallpaperId":"","fit":"contain"})");
  // The array form fills members in order and absent trailing ones keep their defaults, so two
  // elements leave fit at cover.
  EXPECT_EQ(read_ok<Assignment>(R"(["M1", "w"])"), (Assignment{"M1", "w", FitMode::cover}));
  EXPECT_EQ(read_ok<Assignment>(R"(["M1", "w", "center"])").fit, FitMode::center);

  const auto four = test::read_both<Assignment>(R"(["M1", "w", "cover", 1])");
  ASSERT_FALSE(four.text);
  ASSERT_FALSE(four.value);
  EXPECT_TRUE(four.text.error().message.starts_with("trailing characters"));
  EXPECT_EQ(four.value.error().message, "invalid length 4, expected fewer elements in array");

  expect_error<Assignment>(R"({"fit": "Cover"})",
                           "unknown variant `Cover`, expected one of `cover`, `contain`, "
                           "`stretch`, `center`");
  {
    auto null_fit = from_json_value<Assignment>(json::parse(R"({"fit": null})").value());
    ASSERT_FALSE(null_fit);
    EXPECT_EQ(null_fit.error().message, "invalid type: null, expected string or map");
    EXPECT_FALSE(from_json_text<Assignment>(R"({"fit": null})"));
  }
  expect_error<Assignment>(R"({"monitorId": null})", "invalid type: null, expected a string");
  // A repeated key is refused even when both values agree.
  expect_error<Assignment>(R"({"fit": "cover", "fit": "cover"})", "duplicate field `fit`");
  expect_error<std::vector<Assignment>>("[5]", "invalid type: integer `5`, expected struct Assignment");
  expect_error<LayoutMode>(R"("per_monitor")",
                           "unknown variant `per_monitor`, expected one of `clone`, `perMonitor`, `span`");
  for (LayoutMode m : {LayoutMode::clone, LayoutMode::perMonitor, LayoutMode::span}) {
    EXPECT_EQ(read_ok<LayoutMode>(to_json_compact(m).value()), m);
  }
  // The loop above would still pass if reader and writer shared a wrong name; this fixes the
  // literal text.
  EXPECT_EQ(to_json_compact(LayoutMode::span).value(), R"("span")");
}

}  // namespace
}  // namespace kr::core
