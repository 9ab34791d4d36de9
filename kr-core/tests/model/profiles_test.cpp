/*
 * Checks the JSON form of playlists, wallpaper profiles and wallpaper folders: the defaults that
 * absent keys leave, the order of written keys, and the messages for bad input. Input is read into
 * an object, then compared by member or by its compact text, and filled-in objects also go through
 * a round trip. Numbers outside the usual range are kept as read, so code that uses a profile
 * cannot count on reading to limit them.
 */
#include "kr/core/model/profiles.hpp"

#include <gtest/gtest.h>

#include "support/json_reads.hpp"

namespace kr::core {
namespace {

using test::expect_error;
using test::expect_round_trip;
using test::read_ok;

TEST(PlaylistJson, DefaultsOrderAndErrors) {
  // The keys arrive in another order than they are written, while the ids must stay as listed, b
  // before a.
  const Playlist p = read_ok<Playlist>(R"({"wallpaperIds": ["b", "a"], "id": "p"})");
  EXPECT_EQ(p.name, "");
  EXPECT_EQ(p.interval_secs, 900u);
  EXPECT_FALSE(p.shuffle);
  EXPECT_EQ(to_json_compact(p).value(),
            R"({"id":"p","name":"","wallpaperIds":["b","a"],"intervalSecs":900,"shuffle":false})");
  // Zero is a value of its own and is not replaced by the default 900. The next input is 2^64 - 1,
  // the largest u64.
  EXPECT_EQ(read_ok<Playlist>(R"({"intervalSecs": 0})").interval_secs, 0u);
  EXPECT_EQ(read_ok<Playlist>(R"({"intervalSecs": 18446744073709551615})").interval_secs, 18446744073709551615u);
  expect_error<Playlist>(R"({"intervalSecs": -1})", "invalid value: integer `-1`, expected u64");
  expect_error<Playlist>(R"({"intervalSecs": 9.5})", "invalid type: floating point `9.5`, expected u64");
  // One above the u64 maximum no longer fits an integer and is taken as floating point, so it
  // fails as a wrong type, whereas -1 fails as a wrong value.
  expect_error<Playlist>(R"({"intervalSecs": 18446744073709551616})",
                         "invalid type: floating point `1.8446744073709552e19`, expected u64");
  expect_error<Playlist>(R"({"name": null})", "invalid type: null, expected a string");
  expect_error<Playlist>(R"({"wallpaperIds": [1]})", "invalid type: integer `1`, expected a string");
  expect_error<Playlist>(R"({"id": "a", "id": "b"})", "duplicate field `id`");
  expect_error<Playlist>("false", "invalid type: boolean `false`, expected struct Playlist");
}

TEST(WallpaperProfileJson, DefaultsAliasAndUnclampedValues) {
  const WallpaperProfile p = read_ok<WallpaperProfile>("{}");
  EXPECT_EQ(p, WallpaperProfile{});
  EXPECT_EQ(p.layout, LayoutMode::clone);
  EXPECT_EQ(p.volume, 0.5f);
  EXPECT_EQ(p.taskbar_color, "#1e293b");
  EXPECT_EQ(p.taskbar_opacity, 0.65f);
  // The unset active playlist is left out rather than written as null. The opacity must appear as
  // 0.65, not with the extra digits that widening the float to double would bring.
  EXPECT_EQ(to_json_compact(p).value(),
            R"({"id":"","name":"","layout":"clone","assignments":[],"audio":false,"volume":0.5,)"
            R"("hideDesktopIcons":false,"taskbarStyle":"system","taskbarColor":"#1e293b",)"
            R"("taskbarOpacity":0.65,"createdAt":""})");

  // blurDark is read as another name for acrylic, and a null playlist id counts as unset. Volume
  // 1.7 and opacity -0.2 pass through unchanged.
  const WallpaperProfile q = read_ok<WallpaperProfile>(
      R"({"taskbarStyle": "blurDark", "volume": 1.7, "taskbarOpacity": -0.2, "activePlaylistId": null,
          "layout": "span", "assignments": [{"wallpaperId": "w"}]})");
  EXPECT_EQ(q.taskbar_style, TaskbarStyle::acrylic);
  EXPECT_EQ(q.volume, 1.7f);
  EXPECT_EQ(q.taskbar_opacity, -0.2f);
  EXPECT_FALSE(q.active_playlist_id);
  ASSERT_EQ(q.assignments.size(), 1u);
  EXPECT_EQ(q.assignments[0].monitor_id, "*");
  // The alias is not remembered: the profile read with blurDark is written with acrylic.
  const std::string text = to_json_compact(q).value();
  EXPECT_NE(text.find(R"("volume":1.7,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("taskbarStyle":"acrylic","taskbarColor":"#1e293b","taskbarOpacity":-0.2,)"), std::string::npos)
      << text;
  // q has no active playlist, so the copy sets one to take the optional key through the round trip
  // as well.
  WallpaperProfile r = q;
  r.active_playlist_id = "p1";
  r.created_at = "2026-12-21";
  expect_round_trip(r);

  expect_error<WallpaperProfile>(R"({"taskbarStyle": "frosted"})",
                                 "unknown variant `frosted`, expected one of `system`, `transparent`, "
                                 "`acrylic`, `blurDark`, `blur`, `solid`");
  // The value reader words enumeration-form faults as the taskbar-style
  // reader does; the text reader stops where a name was expected.
  struct Bad {
    const char* json;
    // Full message of the value reader. The text reader is checked only up to the column number,
    // which depends on the input.
    const char* value_message;
  } bads[] = {
      {R"({"taskbarStyle": {}})", "invalid value: map, expected map with a single key"},
      {R"({"layout": null})", "invalid type: null, expected string or map"},
  };
  for (const auto& c : bads) {
    const auto both = test::read_both<WallpaperProfile>(c.json);
    ASSERT_FALSE(both.value) << c.json;
    EXPECT_EQ(both.value.error().message, c.value_message);
    ASSERT_FALSE(both.text) << c.json;
    EXPECT_TRUE(both.text.error().message.starts_with("expected value at line 1 column ")) << both.text.error().message;
  }
}

TEST(WallpaperFolderJson, OptionalColour) {
  const WallpaperFolder f = read_ok<WallpaperFolder>(R"({"color": null, "name": "收藏"})");
  EXPECT_FALSE(f.color);
  EXPECT_EQ(to_json_compact(f).value(), R"({"id":"","name":"收藏","wallpaperIds":[]})");
  // In the array form the colour is the third element, ahead of the ids. It is kept as plain text
  // with no check that it names a colour.
  const WallpaperFolder g = read_ok<WallpaperFolder>(R"(["f", "n", "not a colour", ["a"]])");
  EXPECT_EQ(g.color, "not a colour");
  EXPECT_EQ(to_json_compact(g).value(), R"({"id":"f","name":"n","color":"not a colour","wallpaperIds":["a"]})");
  expect_round_trip(g);
  // Null means unset for the optional colour, but the id list has no such state and refuses it.
  expect_error<WallpaperFolder>(R"({"wallpaperIds": null})", "invalid type: null, expected a sequence");
  expect_error<WallpaperFolder>("1.5", "invalid type: floating point `1.5`, expected struct WallpaperFolder");
}

}  // namespace
}  // namespace kr::core
