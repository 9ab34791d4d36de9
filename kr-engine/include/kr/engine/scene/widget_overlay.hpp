#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/scene.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/platform/text_rasterizer.hpp"
#include "kr/engine/policy/probes.hpp"
#include "kr/engine/render/overlay_quad.hpp"
#include "kr/engine/render/shader_pass.hpp"
#include "kr/engine/scene/now_playing.hpp"

// The scene widgets: clock, date and greeting, countdown, system load, now
// playing and a small spectrum, composed into a 760 × 300 layer and drawn
// as a blended quad over the scene.
namespace kr::engine {

inline constexpr std::uint32_t widget_layer_width = 760;
inline constexpr std::uint32_t widget_layer_height = 300;

// The local calendar date and time of day.
struct LocalDateTime {
  std::int32_t year = 2000;
  std::uint32_t month = 1;    // 1..12
  std::uint32_t day = 1;      // 1..31
  std::uint32_t weekday = 0;  // 0 Sunday .. 6 Saturday
  std::uint32_t hour = 0;     // 0..23
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
};
// The platform's local time now.
LocalDateTime local_date_time_now();

// What the overlay reads of the world; tests give fakes.
struct WidgetSources {
  std::function<LocalDateTime()> local_now;
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  std::function<SystemLoad()> system_load;
  std::function<NowPlaying()> now_playing;
  std::shared_ptr<platform::TextRasterizer> text;  // none: the layer stays empty
};
// The real clock, probes, media query and text engine.
WidgetSources default_widget_sources();

// How often the overlay did its costly work (for tests and benchmarks).
struct WidgetCounters {
  std::uint64_t text_renders = 0;
  std::uint64_t uploads = 0;
  std::uint64_t draws = 0;
  std::uint64_t load_queries = 0;
  std::uint64_t media_queries = 0;
};

struct WidgetOverlay {
  std::string key;                       // the three lines last rendered
  std::vector<std::uint8_t> text_layer;  // BGRA, 760 × 300, top row first
  std::vector<std::uint8_t> upload;      // the text layer plus the bars
  std::string now_playing_text;
  std::chrono::steady_clock::time_point last_spectrum, last_load, last_media;
  bool load_queried = false;
  std::uint32_t cpu_percent = 0, memory_percent = 0;
  bool silent = false;  // the last bars were drawn from a quiet spectrum
  bool valid = false;   // the texture holds an upload
  ShaderPass pass;      // quad vertex shader, widget pixel shader, OverlayCB
  std::unique_ptr<platform::Texture> texture;
  WidgetSources sources;
  WidgetCounters counters;
};

// None when a shader, the buffer or the texture cannot be made.
std::unique_ptr<WidgetOverlay> create_widget_overlay(platform::RenderDevice& device, WidgetSources sources);

// The HLSL of the widget pixel shader.
std::string_view widget_overlay_ps_source();

// The lines and texts the overlay shows.
std::string clock_line(const LocalDateTime& now, bool clock24h);
std::string date_text(const LocalDateTime& now);
// None when the title or the date is blank or the date does not read.
std::optional<std::string> countdown_text(std::string_view title, std::string_view date, const LocalDateTime& now);
std::string now_playing_text(const NowPlaying& media);
bool widgets_visible(const kr::core::WidgetConfig& config);

// The quad: left, top, width, height as fractions of the back buffer.
std::array<float, 4> widget_placement(kr::core::WidgetPosition position, std::uint32_t width, std::uint32_t height);

// The quad's constants: the placement and (1, 1, 1, opacity clamped to 0.1..1).
OverlayCB widget_overlay_constants(const kr::core::WidgetConfig& config, std::uint32_t width, std::uint32_t height);

// Writes the shadow and the text of `coverage` (760 × 300) into `layer`
// (BGRA, same size), which holds zeros or earlier lines.
void compose_text_layer(const platform::Coverage& coverage, std::vector<std::uint8_t>& layer);
// Writes the 16 bars of `bands` into `layer`.
void draw_spectrum_bars(const std::array<float, 16>& bands, std::vector<std::uint8_t>& layer);

// One frame of the overlay over `target` (the scene's back buffer).
void draw_widget_overlay(WidgetOverlay& overlay, const kr::core::WidgetConfig& config, platform::RenderDevice& device,
                         platform::RenderTarget& target, const std::array<float, 16>& bands);

}  // namespace kr::engine
