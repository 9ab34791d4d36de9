/*
 * Tests reading and writing the whole config document as JSON. Two fixture files fix the exact
 * text, one for the default config and one for a config with unusual values, and each must survive
 * reading and writing byte for byte. Further tests feed small documents to the readers to pin what
 * is defaulted, skipped or refused, and with which message. Config can be read from text or from
 * an already parsed json::Value, and the tests hold both routes to the same results, apart from
 * some error messages.
 */
#include "kr/core/model/config.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kr/core/json/json.hpp"
#include "kr/core/model/builtin_wallpapers.hpp"
#include "support/json_reads.hpp"

namespace kr::core {
namespace {

using test::expect_error;
using test::expect_round_trip;
using test::read_ok;

// Binary mode keeps line endings as stored, which the byte comparisons rely on. A file that can't
// be opened is reported by EXPECT_TRUE and the text comes back empty, because gtest's ASSERT
// macros can't be used in a function that returns a value.
std::string data_file(std::string_view name) {
  const auto p = std::filesystem::path(KR_SOURCE_DIR) / "kr-core/tests/data" / name;
  std::ifstream in(p, std::ios::binary);
  EXPECT_TRUE(in.good()) << p;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(ConfigJson, DefaultDocumentMatchesTheFixture) {
  const std::string fixture = data_file("default_config.json");
  EXPECT_EQ(to_json_pretty(default_config()).value(), fixture);
  EXPECT_TRUE(fixture.starts_with("{\n  \"version\": 3,\n"));
  // The document ends at the closing brace, so an editor that adds a final newline to the fixture
  // breaks this.
  EXPECT_TRUE(fixture.ends_with("\n}"));
  // Reading {} gives the default document key for key.
  const Config empty = read_ok<Config>("{}");
  EXPECT_EQ(empty, default_config());
  EXPECT_EQ(empty.settings, default_settings());
  EXPECT_EQ(empty.schedule, default_schedule());
  EXPECT_EQ(read_ok<Config>(fixture), default_config());
  // An array is read by position, so an empty one leaves each field at its default.
  EXPECT_EQ(read_ok<Config>("[]"), default_config());
}

TEST(ConfigJson, RichDocumentRoundTripsByteForByte) {
  const std::string fixture = data_file("rich_config.json");
  const Config c = read_ok<Config>(fixture);
  EXPECT_EQ(to_json_pretty(c).value(), fixture);
  expect_round_trip(c);
  const Result<json::Value> parsed = json::parse(fixture);
  // Must hold before *parsed is used below.
  ASSERT_TRUE(parsed);
  EXPECT_EQ(config_from_value(*parsed).value(), c);
  EXPECT_EQ(read_config_json(fixture).value(), c);
  EXPECT_EQ(read_config_json(write_config_json(c).value()).value(), c);

  // Spot checks that the fixture was read for what it says.
  EXPECT_EQ(c.version, 7u);  // the reader keeps any version; the store raises old ones
  ASSERT_EQ(c.wallpapers.size(), 6u);
  EXPECT_EQ(c.wallpapers[0].title, "山间\"晨雾\"\n第二行\t制表\\");
  EXPECT_EQ(c.wallpapers[1].title, "Picture\x01\x1f\b\f\r\x7f");
  EXPECT_EQ(c.layout, LayoutMode::perMonitor);
  EXPECT_EQ(c.settings.taskbar_style, TaskbarStyle::acrylic);
  EXPECT_EQ(c.settings.wallpaper_dir, "/data/壁纸");
  EXPECT_EQ(c.settings.led_sync.provider, LedProvider::webhook);
  ASSERT_EQ(c.schedule.rules.size(), 5u);
  // The smallest 32-bit year, and weekday 255 further down, show that reading a rule does not
  // check its calendar values.
  EXPECT_EQ(c.schedule.rules[0].trigger, (RuleTrigger{RuleTrigger::ExactDate{-2147483648, 1, 1}}));
  EXPECT_EQ(c.schedule.rules[3].trigger, (RuleTrigger{RuleTrigger::Weekdays{{6, 7, 255}}}));
  EXPECT_EQ(c.schedule.rules[3].fit, FitMode::center);
  EXPECT_EQ(c.schedule.active_playlist_id, "p1");
  // The largest 64-bit value; passing through a double would round it to 2^64.
  EXPECT_EQ(c.playlists[0].interval_secs, 18446744073709551615u);
  // Out-of-range volume and opacity are kept as read, not clamped.
  EXPECT_EQ(c.profiles[0].volume, 1.7f);
  EXPECT_EQ(c.profiles[0].taskbar_opacity, -0.2f);
  EXPECT_EQ(c.active_profile_id, "pr1");
  EXPECT_EQ(c.folders[0].color, "#ff0000");
  EXPECT_FALSE(c.folders[1].color);
}

TEST(ConfigJson, BuiltinsRoundTrip) {
  Config c = default_config();
  merge_builtin_wallpapers(c);
  expect_round_trip(c);
}

TEST(ConfigJson, ReadingRules) {
  // Unknown keys are skipped; a key in another case is unknown.
  const Config unknown = read_ok<Config>(R"({"Version": 1, "extra": {"deep": [1, {"x": null}]}})");
  EXPECT_EQ(unknown, default_config());
  // A partial settings object changes just the keys it names; the rest keep their defaults. A null
  // optional reads as unset, and the writer then leaves the key out.
  const Config one = read_ok<Config>(R"({"settings": {"fpsLimit": 30}, "activeProfileId": null})");
  Config want = default_config();
  want.settings.fps_limit = 30;
  EXPECT_EQ(one, want);
  EXPECT_EQ(to_json_compact(one).value().find("activeProfileId"), std::string::npos);
  // By position the first element is the version and the second the wallpapers; fields past the
  // end of the array take their defaults.
  const Config two = read_ok<Config>(R"([1, [{"id": "a"}]])");
  EXPECT_EQ(two.version, 1u);
  ASSERT_EQ(two.wallpapers.size(), 1u);
  EXPECT_EQ(two.wallpapers[0].id, "a");
  EXPECT_EQ(two.settings, default_settings());

  expect_error<Config>(R"({"version": 3, "version": 3})", "duplicate field `version`");
  expect_error<Config>(R"({"version": "3"})", "invalid type: string \"3\", expected u32");
  // Config has ten fields, so the eleventh element is one too many. The value reader knows the
  // array's length and reports it, while the text reader has read ten and stops at the `0` in
  // column 48.
  const auto eleven = test::read_both<Config>(R"([3, [], "clone", [], {}, [], {}, [], null, [], 0])");
  ASSERT_FALSE(eleven.value);
  EXPECT_EQ(eleven.value.error().message, "invalid length 11, expected fewer elements in array");
  ASSERT_FALSE(eleven.text);
  EXPECT_EQ(eleven.text.error().message, "trailing characters at line 1 column 48");
  expect_error<Config>(R"("config")", "invalid type: string \"config\", expected struct Config");
  // A rule's trigger has no default, unlike the keys left out above.
  expect_error<Config>(R"({"schedule": {"rules": [{}]}})", "missing field `trigger`");
  // An enum may be written as a map from its name to null; any other content is refused.
  expect_error<Config>(R"({"settings": {"taskbarStyle": {"acrylic": 0}}})", "invalid type: integer `0`, expected unit");
  const auto style = test::read_both<Config>(R"({"profiles": [{"taskbarStyle": []}]})");
  ASSERT_FALSE(style.value);
  EXPECT_EQ(style.value.error().message, "invalid type: sequence, expected string or map");
  EXPECT_FALSE(style.text);
  // The text reader names the place of the fault.
  const auto e = read_config_json("{\n  \"version\": true\n}");
  ASSERT_FALSE(e);
  // Column 17 is the last letter of `true`, the point reached when the type was found wrong.
  EXPECT_EQ(e.error().message, "invalid type: boolean `true`, expected u32 at line 2 column 17");
  EXPECT_FALSE(read_config_json("\xEF\xBB\xBF{}"));  // a byte-order mark is refused
}

TEST(ConfigJson, WritersAndFieldIndex) {
  Config c = default_config();
  // The byte 0xFF cannot occur in UTF-8, so this path has no JSON form and the whole write fails.
  c.settings.wallpaper_dir = "/bad\xFF";
  const auto bad = to_json_pretty(c);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "path contains invalid UTF-8 characters");
  EXPECT_FALSE(write_config_json(c));

  // Makes the config writable again for the checks that follow.
  c.settings.wallpaper_dir.reset();
  json::Writer w(json::Writer::Layout::compact);
  json::Writer::Frame f;
  w.begin_object(f);
  w.key(f, "ok");
  w.write_bool(true);
  // Writes the key "config" as well as its value into the object already open, so the caller gives
  // no key for it.
  ASSERT_TRUE(write_config_field(w, f, c));
  w.end_object(f);
  EXPECT_EQ(w.take_text(), R"({"ok":true,"config":)" + write_config_json(c).value() + "}");

  // The same order as the positional form: the index of a key is its place in the array.
  const char* keys[] = {"version",   "wallpapers", "layout",   "assignments",     "settings",
                        "playlists", "schedule",   "profiles", "activeProfileId", "folders"};
  for (std::size_t i = 0; i < std::size(keys); ++i) EXPECT_EQ(config_field_index(keys[i]), i);
  EXPECT_FALSE(config_field_index("Version"));
  EXPECT_FALSE(config_field_index(""));
}

}  // namespace
}  // namespace kr::core
