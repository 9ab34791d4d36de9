#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kr::core {

// Enumerators carry their JSON names.
enum class ParticleKind : std::uint8_t { none, snow, rain, fireflies, stars, sakura, embers };

struct ParticleConfig {
  ParticleKind kind = ParticleKind::none;
  std::uint32_t count = 120;
  float speed = 1.0f;
  float size = 1.0f;
  std::string color = "#ffffff";
  float wind = 0.18f;
  bool audio_pulse = true;

  friend bool operator==(const ParticleConfig&, const ParticleConfig&) = default;
};

enum class WidgetPosition : std::uint8_t { center, topLeft, topRight, bottomLeft, bottomRight };

struct WidgetConfig {
  bool show_clock = false;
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

struct PhotoMotionConfig {
  bool enabled = false;
  float speed = 1.0f;
  float strength = 1.0f;
  std::vector<MotionRegion> regions;

  friend bool operator==(const PhotoMotionConfig&, const PhotoMotionConfig&) = default;
};

struct SceneLayer {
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
  std::optional<PhotoMotionConfig> photo_motion;

  friend bool operator==(const SceneConfig&, const SceneConfig&) = default;
};

SceneConfig default_scene_config();

// The date of a yearly countdown in `year`: the date itself when it exists,
// 28 February for 29 February of a common year, otherwise none (also for
// years outside std::chrono::year's range).
std::optional<std::chrono::year_month_day> date_in_year(std::uint32_t month, std::uint32_t day,
                                                        std::int32_t year) noexcept;

}  // namespace kr::core
