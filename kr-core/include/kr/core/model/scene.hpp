/*
 * Describes a composed scene as a tree of plain values: a background, image layers, particles,
 * widgets and optional photo motion. JSON enters as text or as a parsed value through the two
 * readers, and leaves as one member of an object the caller already has open. The Describe
 * specialisations in the second half tie JSON keys and enumerator names to the types above them,
 * so a change to a type has to be matched there. The date helper stands apart from the JSON path
 * and works out the day of a yearly countdown.
 */
#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/error.hpp"

namespace kr::core {

// Enumerators carry their JSON names.
enum class ParticleKind : std::uint8_t { none, snow, rain, fireflies, stars, sakura, embers };

struct ParticleConfig {
  ParticleKind kind = ParticleKind::none;
  // Unsigned, so a negative count cannot be held; no upper limit is set here.
  std::uint32_t count = 120;
  float speed = 1.0f;
  float size = 1.0f;
  // Colours are kept as text and are not parsed here, so a malformed one can sit in a scene until
  // something uses it.
  std::string color = "#ffffff";
  float wind = 0.18f;
  bool audio_pulse = true;

  friend bool operator==(const ParticleConfig&, const ParticleConfig&) = default;
};

enum class WidgetPosition : std::uint8_t { center, topLeft, topRight, bottomLeft, bottomRight };

struct WidgetConfig {
  bool show_clock = false;
  // Chooses the clock's format and is stored apart from show_clock, so it keeps its value while
  // the clock is hidden.
  bool clock24h = true;
  bool show_date = false;
  bool show_spectrum = false;
  bool show_countdown = false;
  std::string countdown_title;
  std::string countdown_date;  // "YYYY-MM-DD", or "MM-DD" for a yearly date; not validated
  bool show_system_stats = false;
  bool show_media_card = false;
  std::string greeting;
  WidgetPosition position = WidgetPosition::center;
  float opacity = 0.92f;

  friend bool operator==(const WidgetConfig&, const WidgetConfig&) = default;
};

enum class MotionEffect : std::uint8_t { waterRipple, windSway, breathingGlow, depthFloat };

// One animated circle of a photo; `x` and `y` are required in JSON.
struct MotionRegion {
  float x = 0.0f;
  float y = 0.0f;
  float radius = 0.12f;
  MotionEffect effect = MotionEffect::waterRipple;
  float strength = 1.0f;

  friend bool operator==(const MotionRegion&, const MotionRegion&) = default;
};

// The speed and strength here apply beside the strength each region carries; the model stores both
// and does not fold one into the other. Switching `enabled` off leaves the regions in place.
struct PhotoMotionConfig {
  bool enabled = false;
  float speed = 1.0f;
  float strength = 1.0f;
  // May be empty even when `enabled` is true, so code that walks the regions must accept none.
  std::vector<MotionRegion> regions;

  friend bool operator==(const PhotoMotionConfig&, const PhotoMotionConfig&) = default;
};

struct SceneLayer {
  // A layer may have no image, so test this before use. It is held as ordinary text: its row in
  // the table below attaches no path codec, unlike Settings::wallpaper_dir.
  std::optional<std::string> image_path;
  float depth = 0.5f;
  float opacity = 1.0f;
  float scale = 1.06f;

  friend bool operator==(const SceneLayer&, const SceneLayer&) = default;
};

// A composed studio scene. The model stores every value as read: no clamps,
// no limits on the number of layers or regions.
struct SceneConfig {
  std::string background_color_a = "#091124";
  std::string background_color_b = "#142542";
  std::optional<std::string> background_image;
  float parallax_strength = 0.04f;
  std::vector<SceneLayer> layers;
  ParticleConfig particles;
  WidgetConfig widgets;
  // There are three states to tell apart: no block at all, a block with `enabled` false, and a
  // block with `enabled` true. The first two compare unequal, so replacing one by the other counts
  // as a change to the scene.
  std::optional<PhotoMotionConfig> photo_motion;

  // Goes down through layers, particles, widgets and motion regions, and the order of layers and
  // regions counts. Floats are compared exactly, so a scene that holds a NaN is not even equal to
  // its own copy.
  friend bool operator==(const SceneConfig&, const SceneConfig&) = default;
};

SceneConfig default_scene_config();

// Readers of an optional scene (null gives none): from a whole JSON text and
// from a parsed value (a command's `scene` argument).
Result<std::optional<SceneConfig>> read_scene_config_json(std::string_view text);
// Callers have three outcomes to handle: an error, a success holding an empty optional, and a
// success holding a scene. A check for success alone is not enough before the scene is read.
Result<std::optional<SceneConfig>> scene_config_from_value(const json::Value& v);
// Writes the member "scene" into an open object, in the writer's layout.
bool write_scene_field(json::Writer& w, json::Writer::Frame& object, const SceneConfig& scene);

// The date of a yearly countdown in `year`: the date itself when it exists,
// 28 February for 29 February of a common year, otherwise none (also for
// years outside std::chrono::year's range).
std::optional<std::chrono::year_month_day> date_in_year(std::uint32_t month, std::uint32_t day,
                                                        std::int32_t year) noexcept;

}  // namespace kr::core

namespace kr::core::json {

template <>
struct Describe<ParticleKind> {
  using E = ParticleKind;
  // Enumerations are described by a `names` array where records have `fields`. A new enumerator
  // needs its own row, since nothing here makes the compiler ask for one.
  static constexpr std::array names{
      enum_name("none", E::none),           enum_name("snow", E::snow),   enum_name("rain", E::rain),
      enum_name("fireflies", E::fireflies), enum_name("stars", E::stars), enum_name("sakura", E::sakura),
      enum_name("embers", E::embers),
  };
};

template <>
struct Describe<ParticleConfig> {
  using T = ParticleConfig;
  static constexpr std::string_view name = "ParticleConfig";
  static constexpr auto fields = std::tuple{
      field("kind", &T::kind),
      field("count", &T::count),
      field("speed", &T::speed),
      field("size", &T::size),
      field("color", &T::color),
      field("wind", &T::wind),
      field("audioPulse", &T::audio_pulse),
  };
};

template <>
struct Describe<WidgetPosition> {
  using E = WidgetPosition;
  static constexpr std::array names{
      enum_name("center", E::center),           enum_name("topLeft", E::topLeft),
      enum_name("topRight", E::topRight),       enum_name("bottomLeft", E::bottomLeft),
      enum_name("bottomRight", E::bottomRight),
  };
};

template <>
struct Describe<WidgetConfig> {
  using T = WidgetConfig;
  static constexpr std::string_view name = "WidgetConfig";
  // The strings are the JSON format and the member pointers are the C++ side. Renaming a member
  // leaves stored scenes readable; changing a string does not.
  static constexpr auto fields = std::tuple{
      field("showClock", &T::show_clock),
      field("clock24h", &T::clock24h),
      field("showDate", &T::show_date),
      field("showSpectrum", &T::show_spectrum),
      field("showCountdown", &T::show_countdown),
      field("countdownTitle", &T::countdown_title),
      field("countdownDate", &T::countdown_date),
      field("showSystemStats", &T::show_system_stats),
      field("showMediaCard", &T::show_media_card),
      field("greeting", &T::greeting),
      field("position", &T::position),
      field("opacity", &T::opacity),
  };
};

template <>
struct Describe<MotionEffect> {
  using E = MotionEffect;
  static constexpr std::array names{
      enum_name("waterRipple", E::waterRipple),
      enum_name("windSway", E::windSway),
      enum_name("breathingGlow", E::breathingGlow),
      enum_name("depthFloat", E::depthFloat),
  };
};

template <>
struct Describe<MotionRegion> {
  using T = MotionRegion;
  static constexpr std::string_view name = "MotionRegion";
  // Only the position is marked required, because a circle has no meaningful default place.
  // {"x":0.5,"y":0.25} has both required keys, while {"x":0.5,"radius":0.2} lacks one.
  static constexpr auto fields = std::tuple{
      field("x", &T::x).required(), field("y", &T::y).required(),    field("radius", &T::radius),
      field("effect", &T::effect),  field("strength", &T::strength),
  };
};

template <>
struct Describe<PhotoMotionConfig> {
  using T = PhotoMotionConfig;
  static constexpr std::string_view name = "PhotoMotionConfig";
  static constexpr auto fields = std::tuple{
      field("enabled", &T::enabled),
      field("speed", &T::speed),
      field("strength", &T::strength),
      field("regions", &T::regions),
  };
};

template <>
struct Describe<SceneLayer> {
  using T = SceneLayer;
  static constexpr std::string_view name = "SceneLayer";
  static constexpr auto fields = std::tuple{
      field("imagePath", &T::image_path),
      field("depth", &T::depth),
      field("opacity", &T::opacity),
      field("scale", &T::scale),
  };
};

// Stands after the tables of the types it contains, so that their specialisations are declared
// before reading or writing a scene can instantiate them.
template <>
struct Describe<SceneConfig> {
  using T = SceneConfig;
  static constexpr std::string_view name = "SceneConfig";
  static constexpr auto fields = std::tuple{
      field("backgroundColorA", &T::background_color_a),
      field("backgroundColorB", &T::background_color_b),
      field("backgroundImage", &T::background_image),
      field("parallaxStrength", &T::parallax_strength),
      field("layers", &T::layers),
      field("particles", &T::particles),
      field("widgets", &T::widgets),
      field("photoMotion", &T::photo_motion),
  };
};

}  // namespace kr::core::json
