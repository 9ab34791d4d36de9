/*
 * Checks how Settings and its nested types are read from and written to JSON along two routes.
 * read_ok and expect_error hand text to the text reader, while the functions ending in _from_value
 * take a json::Value that parsed has built beforehand. Both routes must give equal values for the
 * same LED array, and the last test holds an overlong array for which their messages differ.
 * Reading keeps what was sent, without clamping or trimming, so range and cleanliness cannot be
 * assumed after a successful read.
 */
#include <gtest/gtest.h>

#include <string>

#include "kr/core/json/json.hpp"
#include "kr/core/model/color.hpp"
#include "kr/core/model/settings.hpp"
#include "support/json_reads.hpp"

namespace kr::core {
namespace {

using test::expect_error;
using test::expect_round_trip;
using test::read_ok;

// The text must be well-formed JSON, because the parse result is unwrapped at once. Refusals
// tested through this helper thus come from the value reader and not from the parser.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// The value reader `read` refuses `json` with exactly `message`.
template <class F>
void expect_value_error(F read, std::string_view json, std::string_view message) {
  const auto r = read(parsed(json));
  // A failed ASSERT leaves only this helper, so a caller looping over a table still goes on to its
  // next row. Printing the JSON tells the rows apart.
  ASSERT_FALSE(r) << json;
  EXPECT_EQ(r.error().message, message) << json;
}

// Reading an empty object must agree with default_settings(), so a default changed in only one of
// the two places fails here.
TEST(SettingsJson, EmptyObjectIsTheDefaultAndWritesEveryKeyButWallpaperDir) {
  const Settings s = read_ok<Settings>("{}");
  EXPECT_EQ(s, default_settings());
  EXPECT_EQ(s.volume, 0.5f);
  EXPECT_EQ(s.taskbar_opacity, 0.65f);
  EXPECT_EQ(s.led_sync, LedSyncConfig{});
  const std::string text = to_json_compact(s).value();
  EXPECT_EQ(text.find("wallpaperDir"), std::string::npos);
  // Checking the two ends of the text pins the first and last keys in order without spelling out
  // everything between them.
  EXPECT_TRUE(text.starts_with(R"({"fpsLimit":60,"audio":false,"volume":0.5,"pauseOnFullscreen":true,)")) << text;
  EXPECT_TRUE(text.ends_with(R"("lowBatteryPausePercent":20,"pauseOnHighCpu":false,"highCpuThreshold":85})")) << text;
  const json::Value v = to_json_value(s).value();
  // The count holds while wallpaperDir is unset; a new setting that is always written raises it.
  EXPECT_EQ(v.if_object()->size(), 32u);
}

TEST(SettingsJson, ReadEdgeCases) {
  // blurDark is a second name for acrylic and has no enumerator of its own. The next line uses the
  // other accepted spelling of a variant, a map with the name as its only key and null as the
  // value.
  EXPECT_EQ(read_ok<Settings>(R"({"taskbarStyle": "blurDark"})").taskbar_style, TaskbarStyle::acrylic);
  EXPECT_EQ(read_ok<Settings>(R"({"taskbarStyle": {"solid": null}})").taskbar_style, TaskbarStyle::solid);
  EXPECT_FALSE(read_ok<Settings>(R"({"wallpaperDir": null})").wallpaper_dir.has_value());
  // Any string passes as a colour here; only the JSON type is checked.
  EXPECT_EQ(read_ok<Settings>(R"({"taskbarColor": "hotpink"})").taskbar_color, "hotpink");
  // A misspelt key is skipped and its setting keeps the default.
  EXPECT_EQ(read_ok<Settings>(R"({"fpslimit": 5, "FpsLimit": 6})"), default_settings());
  // Rules are read as sent; cleaning them is normalize_app_rules' job.
  const Settings only_rules = read_ok<Settings>(R"({"appRules": [{}, {"process": "  x.exe "}]})");
  ASSERT_EQ(only_rules.app_rules.size(), 2u);
  EXPECT_EQ(only_rules.app_rules[0], AppRule{});
  EXPECT_EQ(only_rules.app_rules[1].process, "  x.exe ");
  // Taking the rules out again and comparing with the defaults shows that reading them disturbed
  // no other setting.
  Settings rest = only_rules;
  rest.app_rules.clear();
  EXPECT_EQ(rest, default_settings());
  // Numbers are stored as read, not clamped.
  const Settings loud = read_ok<Settings>(R"({"volume": 1.7, "taskbarOpacity": -0.2})");
  EXPECT_EQ(loud.volume, 1.7f);
  // A float is written with the digits it needs as a float. Widened to double first, 1.7f would
  // appear as 1.7000000476837158.
  EXPECT_NE(to_json_compact(loud).value().find(R"("volume":1.7,)"), std::string::npos);
  // This is the largest u32; the Errors test refuses the next number, 4294967296.
  EXPECT_EQ(read_ok<Settings>(R"({"fpsLimit": 4294967295})").fps_limit, 4294967295u);
}

// The alias survives as a value but not as text: blurDark is read, acrylic is written, and both
// read back to the same style.
TEST(SettingsJson, WritesAliasAsCanonicalNameAndRoundTrips) {
  Settings s = read_ok<Settings>(R"({"taskbarStyle": "blurDark", "wallpaperDir": "/data/壁纸"})");
  EXPECT_NE(to_json_compact(s).value().find(R"("taskbarStyle":"acrylic")"), std::string::npos);
  EXPECT_NE(to_json_compact(s).value().find(R"("wallpaperDir":"/data/壁纸","copyOnImport")"), std::string::npos);
  s.battery = BatteryMode::keep;
  s.ui_theme = UiTheme::system;
  s.transition_style = TransitionStyle::zoom;
  // The default has no rules, so a writer that dropped this list would give back an empty one and
  // the round trip would fail.
  s.app_rules = {AppRule{"id", "p", AppRuleCondition::running, AppRuleAction::keepRunning, false}};
  s.led_sync.provider = LedProvider::razerChroma;
  expect_round_trip(s);
}

TEST(SettingsJson, Errors) {
  expect_error<Settings>(R"({"lowBatteryPausePercent": 300})", "invalid value: integer `300`, expected u8");
  expect_error<Settings>(R"({"lowBatteryPausePercent": -1})", "invalid value: integer `-1`, expected u8");
  // A decimal point makes the number a floating-point value, so 85.0 is refused by type although
  // it is whole and would fit.
  expect_error<Settings>(R"({"highCpuThreshold": 85.0})", "invalid type: floating point `85.0`, expected u8");
  expect_error<Settings>(R"({"fpsLimit": 4294967296})", "invalid value: integer `4294967296`, expected u32");
  expect_error<Settings>(R"({"taskbarColor": null})", "invalid type: null, expected a string");
  expect_error<Settings>(R"({"wallpaperDir": 5})", "invalid type: integer `5`, expected path string");
  // Names are case-sensitive, and the list in the message includes the alias blurDark, since it is
  // accepted as input.
  expect_error<Settings>(R"({"taskbarStyle": "Solid"})",
                         "unknown variant `Solid`, expected one of `system`, `transparent`, "
                         "`acrylic`, `blurDark`, `blur`, `solid`");
  expect_error<Settings>(R"({"uiTheme": "Dark"})",
                         "unknown variant `Dark`, expected one of `dark`, `light`, `eyecare`, `system`");
  expect_error<Settings>(R"({"battery": "reduce"})",
                         "unknown variant `reduce`, expected one of `keep`, `reduce30`, `pause`");
  expect_error<Settings>(R"({"appRules": [{"action": "stop"}]})",
                         "unknown variant `stop`, expected one of `pause`, `mute`, `keepRunning`");
  // With just two names the message joins them by "or", where longer lists start with "one of".
  expect_error<Settings>(R"({"appRules": [{"condition": "idle"}]})",
                         "unknown variant `idle`, expected `foreground` or `running`");
  // A repeated known key is an error, and neither value wins.
  expect_error<Settings>(R"({"audio": true, "audio": false})", "duplicate field `audio`");
  expect_error<Settings>("7", "invalid type: integer `7`, expected struct Settings");
  expect_error<AppRule>("true", "invalid type: boolean `true`, expected struct AppRule");
}

// A style is either a string or a map with exactly one key whose value is null; both forms share
// the same names and the same unknown-variant message.
TEST(TaskbarStyleFromValue, NamesAndErrors) {
  struct Ok {
    const char* json;
    TaskbarStyle want;
  } oks[] = {
      {R"("system")", TaskbarStyle::system},
      {R"("transparent")", TaskbarStyle::transparent},
      {R"("acrylic")", TaskbarStyle::acrylic},
      {R"("blurDark")", TaskbarStyle::acrylic},
      {R"("blur")", TaskbarStyle::blur},
      {R"("solid")", TaskbarStyle::solid},
      {R"({"blurDark": null})", TaskbarStyle::acrylic},
  };
  for (const auto& c : oks) {
    const auto r = taskbar_style_from_value(parsed(c.json));
    ASSERT_TRUE(r) << c.json << ": " << r.error().message;
    EXPECT_EQ(*r, c.want) << c.json;
  }
  const std::string names = "expected one of `system`, `transparent`, `acrylic`, `blurDark`, `blur`, `solid`";
  struct Bad {
    const char* json;
    std::string message;
  } bads[] = {
      {R"("glass")", "unknown variant `glass`, " + names},
      {R"("")", "unknown variant ``, " + names},
      {R"({"glass": null})", "unknown variant `glass`, " + names},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"({"solid": null, "blur": null})", "invalid value: map, expected map with a single key"},
      {R"({"solid": 1})", "invalid type: integer `1`, expected unit"},
      {R"({"solid": "x"})", "invalid type: string \"x\", expected unit"},
      {R"({"solid": {}})", "invalid type: map, expected unit"},
      {"null", "invalid type: null, expected string or map"},
      {"true", "invalid type: boolean `true`, expected string or map"},
      {"3", "invalid type: integer `3`, expected string or map"},
      {"-2.5", "invalid type: floating point `-2.5`, expected string or map"},
      {R"(["solid"])", "invalid type: sequence, expected string or map"},
  };
  // The number of keys is judged before their names, so {} and a map of two valid names get the
  // same answer. With one valid key the payload must be null: 1, "x" and {} are each refused as
  // not being a unit.
  for (const auto& c : bads) expect_value_error(taskbar_style_from_value, c.json, c.message);
}

TEST(TaskbarStyleNames, FromNameAndCanonicalName) {
  EXPECT_EQ(taskbar_style_from_name("blurDark").value(), TaskbarStyle::acrylic);
  EXPECT_EQ(taskbar_style_from_name("solid").value(), TaskbarStyle::solid);
  EXPECT_EQ(taskbar_style_from_name("SOLID").error().message,
            "unknown variant `SOLID`, expected one of `system`, `transparent`, `acrylic`, "
            "`blurDark`, `blur`, `solid`");
  // Names are not trimmed, so a leading space makes this one unknown.
  EXPECT_FALSE(taskbar_style_from_name(" solid"));
  // The order must follow the enumerators' numeric values, 0 to 4, because the loop casts its
  // index to TaskbarStyle. blurDark is absent since no value is written under that name.
  const char* want[] = {"system", "transparent", "acrylic", "blur", "solid"};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(taskbar_style_name(static_cast<TaskbarStyle>(i)), want[i]);
}

TEST(UiThemeFromValue, ReadsNamesOnly) {
  EXPECT_EQ(ui_theme_from_value(parsed(R"("eyecare")")).value(), UiTheme::eyecare);
  // A theme may also come as the single key of a map holding null.
  EXPECT_EQ(ui_theme_from_value(parsed(R"({"light": null})")).value(), UiTheme::light);
  expect_value_error(ui_theme_from_value, R"("blue")",
                     "unknown variant `blue`, expected one of `dark`, `light`, `eyecare`, `system`");
}

TEST(LedSyncFromValue, ObjectArrayAndDefaults) {
  EXPECT_EQ(led_sync_from_value(parsed("{}")).value(), LedSyncConfig{});
  EXPECT_EQ(led_sync_from_value(parsed("[]")).value(), LedSyncConfig{});
  // Values at the edges of what is accepted: 65535 is the largest u16, the whole number 2 is taken
  // for a float, and the unknown key extra is skipped together with the nested values in it.
  const LedSyncConfig full = led_sync_from_value(parsed(R"({"enabled": true, "provider": "webhook", "host": "h",
          "port": 65535, "webhookUrl": "http://x/y", "brightness": 2, "smoothing": -1e-3,
          "extra": [1, {"a": null}]})"))
                                 .value();
  EXPECT_TRUE(full.enabled);
  EXPECT_EQ(full.provider, LedProvider::webhook);
  EXPECT_EQ(full.host, "h");
  EXPECT_EQ(full.port, 65535);
  EXPECT_EQ(full.webhook_url, "http://x/y");
  EXPECT_EQ(full.brightness, 2.0f);
  EXPECT_EQ(full.smoothing, -0.001f);
  // The three elements fill enabled, provider and host in that order; the port and smoothing
  // checked below are defaults.
  const LedSyncConfig partial = led_sync_from_value(parsed(R"([true, {"razerChroma": null}, "10.0.0.1"])")).value();
  EXPECT_TRUE(partial.enabled);
  EXPECT_EQ(partial.provider, LedProvider::razerChroma);
  EXPECT_EQ(partial.host, "10.0.0.1");
  EXPECT_EQ(partial.port, 6742);
  EXPECT_EQ(partial.smoothing, 0.45f);
  // Equality with the default configuration shows that enabled is false by default.
  EXPECT_EQ(led_sync_config_from_value(parsed("[false]")).value(), LedSyncConfig{});
  EXPECT_EQ(led_provider_from_value(parsed(R"("openRgb")")).value(), LedProvider::openRgb);
  // The text reader agrees with the value reader.
  EXPECT_EQ(read_ok<LedSyncConfig>(R"([true, "razerChroma", "10.0.0.1"])"), partial);
  expect_round_trip(full);
}

TEST(LedSyncFromValue, Errors) {
  struct Bad {
    const char* json;
    const char* message;
  } bads[] = {
      {R"({"port": 65536})", "invalid value: integer `65536`, expected u16"},
      {R"({"port": -1})", "invalid value: integer `-1`, expected u16"},
      {R"({"port": 80.0})", "invalid type: floating point `80.0`, expected u16"},
      {R"({"port": "80"})", "invalid type: string \"80\", expected u16"},
      {R"({"enabled": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"enabled": null})", "invalid type: null, expected a boolean"},
      {R"({"brightness": "high"})", "invalid type: string \"high\", expected f32"},
      {R"({"host": "a", "host": "b"})", "duplicate field `host`"},
      {R"({"provider": "openRGB"})", "unknown variant `openRGB`, expected one of `openRgb`, `razerChroma`, `webhook`"},
      {R"([false, "openRgb", "h", 1, "", 0.5, 0.5, 0])", "invalid length 8, expected fewer elements in array"},
      {R"("openRgb")", "invalid type: string \"openRgb\", expected struct LedSyncConfig"},
      {"null", "invalid type: null, expected struct LedSyncConfig"},
  };
  // The last array has eight elements for seven members. The value reader holds the whole array
  // and can report its full length of 8.
  for (const auto& c : bads) expect_value_error(led_sync_from_value, c.json, c.message);
  // The text reader refuses the eighth element as trailing characters.
  const auto t = from_json_text<LedSyncConfig>(R"([false, "openRgb", "h", 1, "", 0.5, 0.5, 0])");
  ASSERT_FALSE(t);
  // The text reader finds the surplus while still reading, so it gives a position instead of a
  // count. The column is left open.
  EXPECT_TRUE(t.error().message.starts_with("trailing characters at line 1 column ")) << t.error().message;
}

}  // namespace
}  // namespace kr::core
