/*
 * Tests the JSON form of a wallpaper item and of the adjustments, shader settings and media
 * variants inside it. Most checks go through shared helpers that read a small document and compare
 * the value or the error message, while two fixtures fix the written text in full. The rules are
 * the same throughout: missing keys take defaults, unknown keys are skipped, null is accepted for
 * optional fields, and unset optionals are left out when writing. Numbers must fit the field's
 * type, but their meaning is not checked.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kr/core/model/library.hpp"
#include "support/json_reads.hpp"

namespace kr::core {
namespace {

using test::expect_error;
using test::expect_round_trip;
using test::read_ok;

TEST(WallpaperItemJson, EmptyObjectIsTheDefaultItemAndWritesTheFixture) {
  const WallpaperItem w = read_ok<WallpaperItem>("{}");
  EXPECT_EQ(w, WallpaperItem{});
  EXPECT_EQ(w.kind, WallpaperKind::video);
  EXPECT_EQ(to_json_pretty(w).value(), test::fixture("wallpaper_item_default.json"));
}

// The fixture gathers values that are easily damaged on the way: escaped characters, the limits of
// the integer types, very small and very large floats, and overrides set to false or zero.
TEST(WallpaperItemJson, RichItemFixtureRoundTripsByteForByte) {
  const std::string text = test::fixture("wallpaper_item_full.json");
  const WallpaperItem w = read_ok<WallpaperItem>(text);
  EXPECT_EQ(w.title, "雨夜 \"霓虹\"\n\t\\/ \x01");
  EXPECT_EQ(w.width, 4294967295u);
  EXPECT_EQ(w.duration_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(w.fps, 29.97f);
  ASSERT_EQ(w.variants.size(), 2u);
  EXPECT_FALSE(w.variants[1].codec);
  // Guards the dereferences below; a missing part ends the test instead of reading an empty
  // optional.
  ASSERT_TRUE(w.shader && w.scene && w.scene->photo_motion);
  EXPECT_EQ(w.shader->custom_glsl, std::optional<std::string>(""));
  EXPECT_EQ(w.scene->layers[1].scale, 1e-7f);
  EXPECT_EQ(w.scene->photo_motion->strength, 2.5e13f);
  EXPECT_EQ(w.scene->photo_motion->regions[1].effect, MotionEffect::depthFloat);
  // An override of false or 0 is a set value and must not be mistaken for one that is absent.
  EXPECT_EQ(w.adjustments.mute_override, false);
  EXPECT_EQ(w.adjustments.volume_override, 0.0f);
  EXPECT_EQ(to_json_pretty(w).value(), text);
  expect_round_trip(w);
}

// One item per kind, each filling different optional fields, so a field dropped by either the
// reader or the writer shows up as a difference.
TEST(WallpaperItemJson, EveryKindRoundTrips) {
  WallpaperItem video;
  video.id = "v";
  video.path = "/media/a b/视频.mp4";
  video.width = 3840;
  video.height = 2160;
  video.duration_ms = 61000;
  video.codec = "h264";
  video.fps = 59.94f;
  video.added_at = "2026-12-13T08:30:00+00:00";
  video.thumbnail = "/thumbs/v.png";
  video.variants = {{"1080P", 1920, 1080, "/variants/v-1080p.mp4", "h264"}};
  video.adjustments.playback_rate = 1.5f;
  video.adjustments.hue_shift = -0.65f;

  WallpaperItem image;
  image.id = "i";
  image.kind = WallpaperKind::image;
  // The backslashes have to be escaped in the JSON text and come back single.
  image.path = "C:\\Users\\me\\Pictures\\p.jpg";
  image.tags = {"a", "b", ""};
  image.favorite = true;

  WallpaperItem shader;
  shader.id = "s";
  shader.kind = WallpaperKind::shader;
  shader.shader = default_shader_config();
  shader.shader->custom_hlsl = "return float4(1,0,0,1);";
  shader.builtin = true;

  WallpaperItem scene;
  scene.id = "c";
  scene.kind = WallpaperKind::scene;
  scene.scene = default_scene_config();
  scene.scene->photo_motion = PhotoMotionConfig{};
  scene.last_used_at = "2026-12-14T09:00:00.000Z";

  WallpaperItem web;
  web.id = "w";
  web.kind = WallpaperKind::web;
  web.path = "https://example.invalid/page?a=1&b=2";
  web.codec = "Web URL";

  for (const WallpaperItem& w : {video, image, shader, scene, web}) {
    SCOPED_TRACE(w.id);
    expect_round_trip(w);
  }
  // The same items once more as one array, which takes the list reader and writer through mixed
  // kinds.
  const std::vector<WallpaperItem> all{video, image, shader, scene, web};
  expect_round_trip(all);
}

TEST(WallpaperItemJson, OptionalKeysAndNumbers) {
  // Null in each optional field must leave the item equal to one read from {}, and it must also be
  // written the same way.
  const WallpaperItem w = read_ok<WallpaperItem>(R"({"fps": null, "codec": null, "shader": null, "scene": null,
                                 "thumbnail": null, "durationMs": null, "lastUsedAt": null})");
  EXPECT_EQ(w, WallpaperItem{});
  EXPECT_EQ(to_json_compact(w).value(), to_json_compact(WallpaperItem{}).value());

  // A whole number is accepted for a float field and written back with a decimal part, so its text
  // changes although its value does not.
  const WallpaperItem f = read_ok<WallpaperItem>(R"({"fps": 30})");
  EXPECT_EQ(f.fps, 30.0f);
  EXPECT_NE(to_json_compact(f).value().find(R"("fps":30.0,)"), std::string::npos);

  EXPECT_EQ(read_ok<WallpaperItem>(R"({"width": 4294967295})").width, 4294967295u);
  // The reverse is refused: an integer field takes no floating point number, even a whole one.
  // That counts as a wrong type, while -1 and 2^32 have the right type but a value outside u32.
  expect_error<WallpaperItem>(R"({"width": 3840.0})", "invalid type: floating point `3840.0`, expected u32");
  expect_error<WallpaperItem>(R"({"width": -1})", "invalid value: integer `-1`, expected u32");
  expect_error<WallpaperItem>(R"({"height": 4294967296})", "invalid value: integer `4294967296`, expected u32");
  // Beyond the f32 range is refused rather than kept as an infinity that no
  // writer could store.
  expect_error<WallpaperItem>(R"({"fps": 1e39})", "invalid value: floating point `1e39`, expected f32");
  expect_error<WallpaperItem>(R"({"durationMs": 1.5})", "invalid type: floating point `1.5`, expected u64");
}

TEST(WallpaperItemJson, KindNamesAndPositionalForm) {
  expect_error<WallpaperItem>(R"({"kind": "Image"})",
                              "unknown variant `Image`, expected one of `video`, `image`, "
                              "`shader`, `scene`, `web`");
  // The map form names the variant by its key and must hold null, since a kind carries no data.
  EXPECT_EQ(read_ok<WallpaperItem>(R"({"kind": {"image": null}})").kind, WallpaperKind::image);
  expect_error<WallpaperItem>(R"({"kind": {"image": 1}})", "invalid type: integer `1`, expected unit");

  // By position an item starts with its id and title; the fields not reached keep their defaults.
  const WallpaperItem pos = read_ok<WallpaperItem>(R"(["a", "b"])");
  WallpaperItem want;
  want.id = "a";
  want.title = "b";
  EXPECT_EQ(pos, want);

  auto k = wallpaper_kind_from_value(json::Value("web"));
  ASSERT_TRUE(k);
  EXPECT_EQ(*k, WallpaperKind::web);
  // Neither a string nor a map, so no variant name can be looked up at all.
  auto bad = wallpaper_kind_from_value(json::Value(true));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: boolean `true`, expected string or map");
}

TEST(WallpaperItemJson, RefusedValues) {
  expect_error<WallpaperItem>(R"({"id": "a", "id": "b"})", "duplicate field `id`");
  // Lists, nested structs and plain strings are not optional, so null is an error for them
  // although leaving the key out is fine.
  expect_error<WallpaperItem>(R"({"tags": null})", "invalid type: null, expected a sequence");
  expect_error<WallpaperItem>(R"({"variants": null})", "invalid type: null, expected a sequence");
  expect_error<WallpaperItem>(R"({"adjustments": null})", "invalid type: null, expected struct WallpaperAdjustments");
  expect_error<WallpaperItem>(R"({"path": 5})", "invalid type: integer `5`, expected path string");
  expect_error<WallpaperItem>(R"({"thumbnail": false})", "invalid type: boolean `false`, expected path string");
  expect_error<WallpaperItem>(R"({"title": null})", "invalid type: null, expected a string");
  // Faults inside a nested value fail the whole item; no half-read item is returned.
  expect_error<WallpaperItem>(R"({"variants": [{"path": []}]})", "invalid type: sequence, expected path string");
  expect_error<WallpaperItem>(R"({"shader": {"speed": "fast"}})", "invalid type: string \"fast\", expected f32");
  // Unknown keys, even with a different case, are skipped whatever they hold.
  EXPECT_EQ(read_ok<WallpaperItem>(R"({"Id": "x", "extra": {"a": [1, {"b": null}]}})"), WallpaperItem{});
}

TEST(WallpaperItemJson, NonUnicodePathCannotBeWritten) {
  WallpaperItem w;
  // Neither 0xFF nor 0xFE occurs in UTF-8. JSON text has to be Unicode, so the writers return an
  // error in place of altered bytes.
  w.path = std::filesystem::path(std::string("/media/\xff\xfe.mp4"));
  for (const auto& r : {to_json_pretty(w), to_json_compact(w)}) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
  }
  // Clears the first bad path so that the thumbnail alone can make the write fail.
  w.path.clear();
  // 0xC3 starts a two-byte character whose second byte is missing here.
  w.thumbnail = std::filesystem::path(std::string("\xc3"));
  EXPECT_FALSE(write_wallpaper_item_json(w));
}

TEST(WallpaperItemJson, CommandReadersAndWriter) {
  WallpaperItem w;
  w.id = "x";
  w.tags = {"t"};
  // The command writer must give the compact form, character for character.
  EXPECT_EQ(write_wallpaper_item_json(w).value(), to_json_compact(w).value());
  EXPECT_TRUE(write_wallpaper_item_json(w).value().starts_with(R"({"id":"x","title":"",)"));

  // Elements of one array may mix the two forms, an object and a positional list.
  auto items = wallpaper_items_from_value(json::parse(R"([{"id": "a"}, ["b"]])").value());
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[1].id, "b");
  // One bad element fails the whole list, so the valid first item is not handed over either.
  auto bad = wallpaper_items_from_value(json::parse(R"([{"id": "a"}, {"kind": "gif"}])").value());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message.starts_with("unknown variant `gif`")) << bad.error().message;
}

TEST(AdjustmentsJson, KeysDefaultsAndOverrides) {
  EXPECT_EQ(read_ok<WallpaperAdjustments>("{}"), WallpaperAdjustments{});
  // Factors such as zoom default to 1 and shifts to 0, so the default adjustments leave the
  // picture as it is. The two overrides are unset and their keys do not appear.
  EXPECT_EQ(to_json_compact(WallpaperAdjustments{}).value(),
            R"({"playbackRate":1.0,"brightness":1.0,"contrast":1.0,"saturation":1.0,)"
            R"("hueShift":0.0,"vignette":0.0,"zoom":1.0,"offsetX":0.0,"offsetY":0.0,)"
            R"("flipH":false,"flipV":false})");
  const WallpaperAdjustments a = read_ok<WallpaperAdjustments>(R"({"muteOverride": null, "volumeOverride": null})");
  EXPECT_EQ(a, WallpaperAdjustments{});
  const WallpaperAdjustments m =
      read_ok<WallpaperAdjustments>(R"({"muteOverride": false, "volumeOverride": 0.65, "brightness": 2})");
  EXPECT_EQ(m.mute_override, false);
  EXPECT_EQ(m.brightness, 2.0f);  // nothing is clamped on read
  // Once set, the overrides follow flipV at the end of the object.
  EXPECT_TRUE(to_json_compact(m).value().ends_with(R"("muteOverride":false,"volumeOverride":0.65})"));
  expect_error<WallpaperAdjustments>(R"({"flipH": 1})", "invalid type: integer `1`, expected a boolean");
}

TEST(ShaderConfigJson, KeysDefaultsAndCustomSources) {
  // This reader's defaults must stay equal to default_shader_config(), so a change to one needs
  // the same change in the other.
  EXPECT_EQ(read_ok<ShaderConfig>("{}"), default_shader_config());
  EXPECT_EQ(to_json_compact(default_shader_config()).value(),
            R"({"preset":"aurora","speed":1.0,"intensity":1.0,"audioReactive":true,)"
            R"("mouseParallax":true,"colorA":"#38bdf8","colorB":"#818cf8","colorC":"#060b16"})");
  // Neither the preset name nor the colour is checked on reading: "nope" and "red" are kept and
  // written back unchanged.
  const ShaderConfig s =
      read_ok<ShaderConfig>(R"({"customGlsl": null, "customHlsl": "", "preset": "nope", "colorA": "red", "speed": 2})");
  EXPECT_FALSE(s.custom_glsl);
  EXPECT_EQ(s.custom_hlsl, std::optional<std::string>(""));
  // Custom sources are written right after the preset. The one given as null is unset, so its key
  // is missing.
  EXPECT_EQ(to_json_compact(s).value(),
            R"({"preset":"nope","customHlsl":"","speed":2.0,"intensity":1.0,"audioReactive":true,)"
            R"("mouseParallax":true,"colorA":"red","colorB":"#818cf8","colorC":"#060b16"})");

  // The result has two layers. Null succeeds but holds no config, so a caller has to test both the
  // result and the optional inside it before use.
  auto none = shader_config_from_value(json::Value());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto some = shader_config_from_value(json::parse(R"({"preset": "silk"})").value());
  ASSERT_TRUE(some && *some);
  EXPECT_EQ((*some)->preset, "silk");
  // A malformed config is an error, not an empty optional, which keeps "no shader" apart from "bad
  // shader".
  auto bad = shader_config_from_value(json::parse(R"({"preset": 1})").value());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "invalid type: integer `1`, expected a string");
}

TEST(MediaVariantJson, DefaultsAndCodec) {
  EXPECT_EQ(read_ok<MediaVariant>("{}"), MediaVariant{});
  // The codec is the one key left out when unset; sizes and path are written even at their
  // defaults.
  EXPECT_EQ(to_json_compact(read_ok<MediaVariant>(R"({"codec": null, "label": "4K"})")).value(),
            R"({"label":"4K","width":0,"height":0,"path":""})");
  // Fixes the positional order: label, width, height, path, codec.
  EXPECT_EQ(read_ok<MediaVariant>(R"(["4K", 3840, 2160, "/v.mp4", "hevc"])"),
            (MediaVariant{"4K", 3840, 2160, "/v.mp4", "hevc"}));
}

}  // namespace
}  // namespace kr::core
