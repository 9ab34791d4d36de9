/*
 * Pins the order of choice: perMonitor tries the monitor's own id, then "*", then the first entry,
 * while clone and span pass over the own id when "*" exists.
 */
#include "kr/core/monitor_layout.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace kr::core {
namespace {

// Turns a null result into text, so a missing assignment fails as a readable mismatch.
std::string shown(const std::vector<Assignment>& list, LayoutMode layout, std::string_view m) {
  const Assignment* a = assignment_for_monitor(list, layout, m);
  return a ? a->wallpaper_id : "<none>";
}

TEST(AssignmentForMonitor, ChoiceByLayout) {
  const std::vector<Assignment> star_and_m1{{"*", "A", FitMode::cover}, {"M1", "B", FitMode::contain}};
  EXPECT_EQ(shown(star_and_m1, LayoutMode::perMonitor, "M1"), "B");
  EXPECT_EQ(shown(star_and_m1, LayoutMode::perMonitor, "M2"), "A");
  EXPECT_EQ(shown(star_and_m1, LayoutMode::clone, "M1"), "A");
  EXPECT_EQ(shown(star_and_m1, LayoutMode::span, "M1"), "A");

  const std::vector<Assignment> only_m1{{"M1", "B", FitMode::cover}, {"M3", "C", FitMode::cover}};
  // Without "*", M2 falls back to the first entry, and clone gives M3 that entry too, despite its
  // own.
  EXPECT_EQ(shown(only_m1, LayoutMode::perMonitor, "M2"), "B");
  EXPECT_EQ(shown(only_m1, LayoutMode::perMonitor, "M3"), "C");
  EXPECT_EQ(shown(only_m1, LayoutMode::clone, "M3"), "B");

  // "*" counts only as the exact one-character id.
  const std::vector<Assignment> starry{{"M1", "B", FitMode::cover}, {"**", "S", FitMode::cover},
                                       {"*", "A", FitMode::cover}, {"*", "A2", FitMode::cover}};
  // The first of the two "*" entries wins, even though "M1" stands earlier in the list.
  EXPECT_EQ(shown(starry, LayoutMode::perMonitor, "M2"), "A");
  EXPECT_EQ(shown(starry, LayoutMode::perMonitor, "**"), "S");

  EXPECT_EQ(assignment_for_monitor({}, LayoutMode::perMonitor, "M1"), nullptr);
}

TEST(AssignmentDefaults, EveryMonitorCover) {
  const Assignment a;
  EXPECT_EQ(a.monitor_id, "*");
  EXPECT_EQ(a.wallpaper_id, "");
  EXPECT_EQ(a.fit, FitMode::cover);
}

}  // namespace
}  // namespace kr::core
