/*
 * Checks how scenes and their nested parts are read from JSON and written back: defaults, optional
 * members, array forms, rejected input and a full round trip. The default scene is the common
 * yardstick, since an empty object, an empty array and nulls on optional members all have to equal
 * it. Most bad inputs share one expected message; where the text and value readers differ, each
 * result is checked apart. The last tests cover a scene that may be absent and one written as a
 * member of a larger object.
 */
#include <gtest/gtest.h>

#include "kr/core/model/scene.hpp"
#include "support/json_reads.hpp"

namespace kr::core {
namespace {

using test::expect_error;
using test::expect_round_trip;
using test::read_ok;

TEST(SceneJson, EmptyObjectIsTheDefaultSceneAndWritesTheFixture) {
  const SceneConfig s = read_ok<SceneConfig>("{}");
  EXPECT_EQ(s, default_scene_config());
  // The stored text fixes layout, key order and number format together, so changing a default or
  // reordering members fails here until the fixture is updated.
  EXPECT_EQ(to_json_pretty(s).value(), test::fixture("scene_config_default.json"));
  EXPECT_EQ(read_ok<ParticleConfig>("{}"), ParticleConfig{});
  EXPECT_EQ(read_ok<WidgetConfig>("{}"), WidgetConfig{});
  EXPECT_EQ(read_ok<SceneLayer>("{}"), SceneLayer{});
  EXPECT_EQ(read_ok<PhotoMotionConfig>("{}"), PhotoMotionConfig{});
}

TEST(SceneJson, OptionalMembersAndNulls) {
  // Present but empty differs from absent: {} gives a photo motion with default members, and ""
  // remains a set background image.
  SceneConfig s = read_ok<SceneConfig>(R"({"photoMotion": {}, "backgroundImage": ""})");
  ASSERT_TRUE(s.photo_motion);
  EXPECT_EQ(*s.photo_motion, PhotoMotionConfig{});
  EXPECT_EQ(s.background_image, std::optional<std::string>(""));
  EXPECT_EQ(to_json_compact(*s.photo_motion).value(), R"({"enabled":false,"speed":1.0,"strength":1.0,"regions":[]})");
  const std::string written = to_json_compact(s).value();
  // Optional members have fixed places when set: the background image comes directly before
  // parallaxStrength, and photoMotion closes the object.
  EXPECT_NE(written.find(R"("backgroundImage":"","parallaxStrength")"), std::string::npos);
  EXPECT_TRUE(written.ends_with(R"(,"photoMotion":{"enabled":false,"speed":1.0,"strength":1.0,"regions":[]}})"))
      << written;

  // Null on an optional member equals leaving the key out, and an unset member is not written, as
  // the layer without imagePath shows.
  s = read_ok<SceneConfig>(R"({"photoMotion": null, "backgroundImage": null})");
  EXPECT_EQ(s, default_scene_config());
  EXPECT_EQ(to_json_compact(read_ok<SceneLayer>(R"({"imagePath": null})")).value(),
            R"({"depth":0.5,"opacity":1.0,"scale":1.06})");
}

TEST(SceneJson, MotionRegions) {
  // Only x and y are required. The other three members fall back to 0.12, waterRipple and 1.
  const MotionRegion r = read_ok<MotionRegion>(R"({"x": 0.25, "y": 0.75})");
  EXPECT_EQ(r, (MotionRegion{0.25f, 0.75f, 0.12f, MotionEffect::waterRipple, 1.0f}));
  EXPECT_EQ(read_ok<MotionRegion>("[0.1, 0.2]"), (MotionRegion{0.1f, 0.2f}));
  EXPECT_EQ(read_ok<MotionRegion>(R"({"x": 0, "y": 0, "effect": {"windSway": null}})").effect, MotionEffect::windSway);
  // Coordinates and sizes above 1 are accepted as they stand; reading does not clamp them.
  EXPECT_EQ(read_ok<MotionRegion>(R"([1, 2, 3, "breathingGlow", 4])"),
            (MotionRegion{1, 2, 3, MotionEffect::breathingGlow, 4}));

  expect_error<MotionRegion>(R"({"y": 0.5})", "missing field `x`");
  // With both coordinates missing, the message names x, the first one.
  expect_error<MotionRegion>("{}", "missing field `x`");
  expect_error<MotionRegion>(R"({"x": 0.5})", "missing field `y`");
  // An array that is too short for the required members is reported by its length instead of a
  // field name. The message says 5 elements, though two are enough, as "[0.1, 0.2]" above shows.
  expect_error<MotionRegion>("[0.5]", "invalid length 1, expected struct MotionRegion with 5 elements");
  expect_error<MotionRegion>("[]", "invalid length 0, expected struct MotionRegion with 5 elements");
  expect_error<MotionRegion>(R"({"x": 0, "y": 0, "effect": "ripple"})",
                             "unknown variant `ripple`, expected one of `waterRipple`, `windSway`, "
                             "`breathingGlow`, `depthFloat`");
  expect_error<MotionRegion>(R"({"x": 0, "y": 0, "effect": "WindSway"})",
                             "unknown variant `WindSway`, expected one of `waterRipple`, "
                             "`windSway`, `breathingGlow`, `depthFloat`");
  // A failing region fails the whole scene.
  expect_error<SceneConfig>(R"({"photoMotion": {"regions": [{"x": 1, "y": 1}, {"y": 1}]}})", "missing field `x`");
}

TEST(SceneJson, TypeAndDuplicateErrors) {
  // A default covers an absent key only. Null on a member that is not optional is a type error,
  // for lists, numbers, structs and strings alike.
  expect_error<SceneConfig>(R"({"layers": null})", "invalid type: null, expected a sequence");
  expect_error<SceneConfig>(R"({"parallaxStrength": null})", "invalid type: null, expected f32");
  expect_error<SceneConfig>(R"({"layers": [], "layers": []})", "duplicate field `layers`");
  expect_error<SceneConfig>(R"({"particles": null})", "invalid type: null, expected struct ParticleConfig");
  expect_error<SceneConfig>(R"({"widgets": {"greeting": null}})", "invalid type: null, expected a string");
  expect_error<SceneConfig>("true", "invalid type: boolean `true`, expected struct SceneConfig");
  // Names are matched with their exact case, so "Snow" is not snow.
  expect_error<ParticleConfig>(R"({"kind": "Snow"})",
                               "unknown variant `Snow`, expected one of `none`, `snow`, `rain`, "
                               "`fireflies`, `stars`, `sakura`, `embers`");
  expect_error<WidgetConfig>(R"({"position": "top_left"})",
                             "unknown variant `top_left`, expected one of `center`, `topLeft`, "
                             "`topRight`, `bottomLeft`, `bottomRight`");
  expect_error<ParticleConfig>(R"({"count": 120.5})", "invalid type: floating point `120.5`, expected u32");
  // A whole number written with a decimal point still counts as floating point and is refused for
  // a u32.
  expect_error<ParticleConfig>(R"({"count": 120.0})", "invalid type: floating point `120.0`, expected u32");
  // These two are integers outside the u32 range, so they fail as wrong values rather than wrong
  // types. 4294967296 is 2^32, one above the largest count accepted below.
  expect_error<ParticleConfig>(R"({"count": -1})", "invalid value: integer `-1`, expected u32");
  expect_error<ParticleConfig>(R"({"count": 4294967296})", "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(read_ok<ParticleConfig>(R"({"count": 0})").count, 0u);
  EXPECT_EQ(read_ok<ParticleConfig>(R"({"count": 4294967295})").count, 4294967295u);
}

TEST(SceneJson, PositionalForms) {
  // Four elements set both colours, the image and the parallax strength; the members after them
  // keep their defaults.
  const SceneConfig s = read_ok<SceneConfig>(R"(["#000000", "#ffffff", "bg.png", 0.5])");
  EXPECT_EQ(s.background_color_a, "#000000");
  EXPECT_EQ(s.background_image, std::optional<std::string>("bg.png"));
  EXPECT_EQ(s.parallax_strength, 0.5f);
  EXPECT_EQ(s.widgets, WidgetConfig{});
  EXPECT_EQ(read_ok<SceneConfig>("[]"), default_scene_config());
  EXPECT_EQ(read_ok<SceneLayer>("[null, 1, 2, 3]"), (SceneLayer{std::nullopt, 1, 2, 3}));

  // One element too many: the text reader stops at it, the value reader counts.
  const auto nine = test::read_both<SceneConfig>(R"(["a", "b", null, 0, [], {}, {}, null, 1])");
  // A scene has eight members, so the final 1 is the surplus element.
  ASSERT_FALSE(nine.text);
  ASSERT_FALSE(nine.value);
  EXPECT_TRUE(nine.text.error().message.starts_with("trailing characters at line 1")) << nine.text.error().message;
  EXPECT_EQ(nine.value.error().message, "invalid length 9, expected fewer elements in array");
}

TEST(SceneJson, ReadersOfAnOptionalScene) {
  // The result has two levels: the outer one tells whether reading worked, the inner one whether
  // there is a scene. A JSON null succeeds without a scene.
  auto none = read_scene_config_json("null");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto none_v = scene_config_from_value(json::Value());
  ASSERT_TRUE(none_v);
  EXPECT_FALSE(*none_v);

  auto some = read_scene_config_json(R"({"parallaxStrength": 0.1})");
  // The && tests the outer level first, so a failed read is not dereferenced.
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->parallax_strength, 0.1f);
  auto bad = scene_config_from_value(json::Value(3));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `3`, expected struct SceneConfig");

  // write_scene_field adds one member to an object that is already open, so the caller has to
  // begin and end that object with the same frame.
  json::Writer w(json::Writer::Layout::compact);
  json::Writer::Frame f;
  w.begin_object(f);
  ASSERT_TRUE(write_scene_field(w, f, default_scene_config()));
  w.end_object(f);
  EXPECT_EQ(w.take_text(), R"({"scene":)" + to_json_compact(default_scene_config()).value() + "}");
}

TEST(SceneJson, FullSceneRoundTrips) {
  SceneConfig s;
  s.background_color_a = "not a colour";
  s.background_image = "/studio/背景.png";
  s.parallax_strength = -0.5f;
  // One layer has an image and one does not, so the key is both written and left out within one
  // list.
  s.layers = {SceneLayer{"/a.png", 0.1f, 0.2f, 0.3f}, SceneLayer{}};
  s.particles = {ParticleKind::sakura, 0, 2.5f, 0.5f, "#fbcfe8", 0.25f, false};
  s.widgets.show_clock = true;
  s.widgets.clock24h = false;
  // The line break and the quotes need escaping in JSON and must come back unchanged.
  s.widgets.countdown_title = "新年\n\"快乐\"";
  s.widgets.countdown_date = "2027-01-01";
  s.widgets.position = WidgetPosition::topRight;
  s.widgets.opacity = 0.95f;
  s.photo_motion = PhotoMotionConfig{true, 0.5f, 2.0f, {}};
  // i % 4 steps through the four effects while y falls from 1.5 to -1.49. The last member starts
  // at 0 and then 1e-7, so very small floats must also survive being written as text.
  for (int i = 0; i < 300; ++i) {
    s.photo_motion->regions.push_back(
        {i * 0.01f, 1.5f - i * 0.01f, -0.1f, static_cast<MotionEffect>(i % 4), 1e-7f * i});
  }
  expect_round_trip(s);
}

}  // namespace
}  // namespace kr::core
