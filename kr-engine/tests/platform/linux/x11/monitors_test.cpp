/*
 * Feeds hand-written display lists through enumerate_monitors and compares the MonitorInfo records
 * and their order with what is expected. ListSource takes the place of a platform DisplaySource,
 * so the listing rules can be tried without a screen. The last test puts a real X server behind
 * the same function and changes its monitors with xrandr between two listings.
 */
#include "kr/engine/desktop/monitors.hpp"

#include <gtest/gtest.h>

#include "kr/testing/xvfb.hpp"
#include "platform/linux/x11/x11_display.hpp"

namespace kr::engine {
namespace {

class ListSource final : public DisplaySource {
 public:
  std::vector<DisplayOutput> list;
  std::set<std::string> hdr;
  std::vector<DisplayOutput> displays() override { return list; }
  std::set<std::string> hdr_device_names() override { return hdr; }
};

TEST(MonitorEnumeration, AppliesTheListingRules) {
  ListSource src;
  // The numbers start with left, top, right and bottom edges, so DISPLAY2 comes out 4480 - 1920 =
  // 2560 wide. Rates of 1 and nullopt both become 60, and a missing or blank name gives way to the
  // id. The explicit length 17 keeps the NUL and the four characters after it in DISPLAY4's id;
  // the listing cuts the id there.
  src.list = {
      {"\\\\.\\DISPLAY1", std::string(" \xE3\x80\x80Generic PnP Monitor\t "), 0, 0, 1920, 1080, 144, false},
      {"\\\\.\\DISPLAY2", std::string(" \xC2\xA0 "), 1920, 0, 4480, 1440, 1, true},
      {"\\\\.\\DISPLAY3", std::nullopt, -1280, 0, -1280, 1024, 60, false},  // empty rectangle: dropped
      {std::string("\\\\.\\DISPLAY4\0junk", 17), std::nullopt, -1280, 0, 0, 1024, std::nullopt, false},
  };
  src.hdr = {"\\\\.\\DISPLAY2", "\\\\.\\DISPLAY9"};
  const auto list = enumerate_monitors(src);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (MonitorInfo{"\\\\.\\DISPLAY2", "\\\\.\\DISPLAY2", 1920, 0, 2560, 1440, 60, true, true}));
  EXPECT_EQ(list[1], (MonitorInfo{"\\\\.\\DISPLAY4", "\\\\.\\DISPLAY4", -1280, 0, 1280, 1024, 60, false, false}));
  EXPECT_EQ(list[2], (MonitorInfo{"\\\\.\\DISPLAY1", "Generic PnP Monitor", 0, 0, 1920, 1080, 144, false, false}));
}

TEST(MonitorEnumeration, OrdersPrimaryThenXThenYThenId) {
  ListSource src;
  // ab comes before a at the same place, so a sort that merely kept ties in their given order
  // would fail.
  src.list = {{"b", {}, 0, 500, 10, 510, 60, false},
              {"ab", {}, 0, 0, 10, 10, 60, false},
              {"a", {}, 0, 0, 10, 10, 60, false},
              {"p", {}, 100, 0, 110, 10, 60, true},
              {"l", {}, -100, 900, -90, 910, 60, false}};
  std::vector<std::string> ids;
  for (const auto& m : enumerate_monitors(src)) ids.push_back(m.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"p", "l", "a", "ab", "b"}));
}

TEST(MonitorEnumeration, NoDisplaysGiveAnEmptyList) {
  ListSource src;
  src.list = {{"x", {}, 5, 5, 5, 100, 60, false}};
  EXPECT_TRUE(enumerate_monitors(src).empty());
}

TEST(X11Displays, ListsRandrMonitorsOfAPrivateServer) {
  kr::testing::Xvfb x("1920x1080x24");
  ASSERT_TRUE(x.ok());
  linux_x11::DisplayPtr dpy(XOpenDisplay(x.display().c_str()));
  ASSERT_TRUE(dpy);
  linux_x11::X11DisplaySource source(dpy.get());
  auto one = enumerate_monitors(source);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "screen");
  EXPECT_EQ(one[0].w, 1920u);
  EXPECT_EQ(one[0].refresh_hz, 60u) << "Xvfb's mode has no clock";

  // left takes over the output called screen, which becomes its name; right has no output, so its
  // name falls back to its id.
  ASSERT_EQ(x.run("xrandr --setmonitor left 960/254x1080/286+0+0 screen >/dev/null"), 0);
  ASSERT_EQ(x.run("xrandr --setmonitor right 960/254x1080/286+960+0 none >/dev/null"), 0);
  const auto two = enumerate_monitors(source);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0], (MonitorInfo{"left", "screen", 0, 0, 960, 1080, 60, false, false}));
  EXPECT_EQ(two[1], (MonitorInfo{"right", "right", 960, 0, 960, 1080, 60, false, false}));
}

}  // namespace
}  // namespace kr::engine
