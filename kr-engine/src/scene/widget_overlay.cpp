/*
 * Draws the clock, date, greeting, countdown, system load, media title and spectrum bars as one
 * texture blended over the scene. Each frame draw_widget_overlay builds three lines of text,
 * rasterizes them only when their content differs from the last key, and copies the result before
 * adding bars. The WidgetOverlay carries the caches and query times between frames, so load and
 * media queries run every few seconds and uploads happen only on a change. Time, load, media and
 * text rasterizing come in through WidgetSources, each of which may be empty. The texture is drawn
 * on each frame with a visible widget, even when nothing was uploaded.
 */
#include "kr/engine/scene/widget_overlay.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "kr/core/model/text.hpp"
#include "kr/core/time/scheduler.hpp"
#include "render/embedded_shaders.hpp"

namespace kr::engine {

namespace {

using namespace std::chrono_literals;
using kr::core::is_blank;
using kr::core::trim_white_space;
using kr::core::WidgetPosition;

// Four bytes per pixel. Both layer buffers are created with this size, and the functions that
// paint into a layer return without effect if it differs.
constexpr std::size_t kLayerBytes = std::size_t{widget_layer_width} * widget_layer_height * 4;
constexpr auto kLoadEvery = 2s;
constexpr auto kMediaEvery = 3s;
constexpr auto kBarsEvery = 33ms;

// How one line of text is set: font, size, weight and the part of the layer it may fill.
struct LineStyle {
  std::string_view face;
  int px;
  int weight;
  platform::TextRect rect;
};
// Index i styles line i: the clock, then date and greeting, then the status line. The rectangles
// stack downwards and end at 204, while a bar starts at row 230 at the highest, so text and bars
// don't overlap.
constexpr LineStyle kLines[3] = {
    {"Segoe UI Variable", 96, 300, {0, 10, 760, 118}},
    {"Microsoft YaHei UI", 24, 500, {0, 118, 760, 162}},
    {"Microsoft YaHei UI", 21, 500, {0, 164, 760, 204}},
};

// The separator goes in only once something has been written, so a single part stands alone and an
// empty list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& p : parts) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// A decimal number of digits only; none for anything else or an overflow.
template <class T>
std::optional<T> read_number(std::string_view text, bool allow_sign) {
  if (text.empty()) return std::nullopt;
  if (!allow_sign && (text.front() < '0' || text.front() > '9')) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use and still reports success, so the end
  // must be checked too: "12a" would otherwise read as 12.
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::chrono::sys_days days_of(const std::chrono::year_month_day& d) { return std::chrono::sys_days(d); }

// The countdown's target date, or none.
std::optional<std::chrono::year_month_day> countdown_target(std::string_view date, const LocalDateTime& now) {
  // Splits at each dash and keeps empty pieces: "12-25" gives two parts and "2030-01-05" three.
  // "12-" gives an empty second part, which read_number rejects.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = date.find('-', start);
    parts.push_back(date.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  const std::chrono::year_month_day today{std::chrono::year(now.year), std::chrono::month(now.month),
                                          std::chrono::day(now.day)};
  if (parts.size() == 2) {
    const auto month = read_number<std::uint32_t>(parts[0], false);
    const auto day = read_number<std::uint32_t>(parts[1], false);
    if (!month || !day) return std::nullopt;
    const auto target = kr::core::date_in_year(*month, *day, now.year);
    if (!target) return std::nullopt;
    // A date without a year means its next occurrence, today included. On 26 December 2025,
    // "12-25" has passed and becomes 25 December 2026, while on the 25th itself it stays in 2025.
    if (days_of(*target) >= days_of(today)) return target;
    // Adding one to the largest year would overflow a signed integer.
    if (now.year == INT32_MAX) return std::nullopt;
    return kr::core::date_in_year(*month, *day, now.year + 1);
  }
  if (parts.size() == 3) {
    const auto year = read_number<std::int32_t>(parts[0], true);
    const auto month = read_number<std::uint32_t>(parts[1], false);
    const auto day = read_number<std::uint32_t>(parts[2], false);
    // The upper bounds are checked before the chrono types are built, because those hold reliably
    // only values up to 255 and a larger number could turn into a valid month or day. Zero and
    // dates such as 30 February are left to ok() below.
    if (!year || !month || !day || *month > 12 || *day > 31) return std::nullopt;
    // std::chrono::year holds -32767..32767; other years are no calendar date here.
    if (*year < -32767 || *year > 32767) return std::nullopt;
    const std::chrono::year_month_day target{std::chrono::year(*year), std::chrono::month(*month),
                                             std::chrono::day(*day)};
    if (!target.ok()) return std::nullopt;
    return target;
  }
  return std::nullopt;
}

// Clears the layer first, so without a rasterizer it is fully transparent. The lines share one
// coverage map and are coloured together at the end, which puts the shadows of all lines beneath
// all text.
void fill_layer(WidgetOverlay& overlay, const std::array<std::string, 3>& lines) {
  std::fill(overlay.text_layer.begin(), overlay.text_layer.end(), 0);
  if (!overlay.sources.text) return;
  platform::Coverage coverage{widget_layer_width, widget_layer_height,
                              std::vector<std::uint8_t>(std::size_t{widget_layer_width} * widget_layer_height, 0)};
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].empty()) continue;
    const auto& style = kLines[i];
    (void)overlay.sources.text->rasterize(lines[i], style.face, style.px, style.weight, style.rect, coverage);
  }
  compose_text_layer(coverage, overlay.text_layer);
}

// The floor of 0.1 keeps the overlay from vanishing entirely, and since a comparison with NaN is
// false, NaN ends at 0.1 too.
float opacity_of(float opacity) { return opacity >= 0.1f ? std::min(opacity, 1.0f) : 0.1f; }

}  // namespace

LocalDateTime local_date_time_now() {
  const kr::core::ScheduleTime t = kr::core::schedule_time_now();
  // The seconds come from the local Unix time. The remainder is taken twice because it can be
  // negative before 1970: -1 gives -1, then 59, and stays 59.
  const std::int64_t local = t.unix_secs + std::int64_t{t.utc_offset_minutes} * 60;
  return LocalDateTime{t.year,
                       t.month,
                       t.day,
                       static_cast<std::uint32_t>(t.weekday % 7),  // Sunday is 7 there, 0 here
                       static_cast<std::uint32_t>(t.minute_of_day / 60),
                       static_cast<std::uint32_t>(t.minute_of_day % 60),
                       static_cast<std::uint32_t>((local % 60 + 60) % 60)};
}

std::string_view widget_overlay_ps_source() { return embedded_shader("widget_overlay_ps"); }

WidgetSources default_widget_sources() {
  return WidgetSources{local_date_time_now, [] { return std::chrono::steady_clock::now(); }, system_load,
                       query_now_playing,
                       std::shared_ptr<platform::TextRasterizer>(platform::create_text_rasterizer())};
}

// Returns null on any failure, and the scene renderer then carries on without widgets. The sources
// are moved in only after the GPU objects exist.
std::unique_ptr<WidgetOverlay> create_widget_overlay(platform::RenderDevice& device, WidgetSources sources) {
  auto pass = create_shader_pass(device, overlay_quad_vs_source(), widget_overlay_ps_source(),
                                 platform::BlendMode::AlphaOver, sizeof(OverlayCB));
  if (!pass || !pass->pipeline || !pass->constants) return nullptr;
  auto texture = device.create_texture(widget_layer_width, widget_layer_height);
  if (!texture || !*texture) return nullptr;
  auto overlay = std::make_unique<WidgetOverlay>();
  overlay->pass = std::move(*pass);
  overlay->texture = std::move(*texture);
  overlay->text_layer.assign(kLayerBytes, 0);
  overlay->upload.assign(kLayerBytes, 0);
  overlay->sources = std::move(sources);
  // The first frame queries at once: the instants start 10 s back.
  const auto now = overlay->sources.monotonic ? overlay->sources.monotonic() : std::chrono::steady_clock::now();
  // Ten seconds exceeds every refresh interval. A clock reading below that is used unchanged, so
  // the start never falls before the clock's epoch.
  const auto start = now.time_since_epoch() < 10s ? now : now - 10s;
  overlay->last_spectrum = overlay->last_load = overlay->last_media = start;
  return overlay;
}

std::string clock_line(const LocalDateTime& now, bool clock24h) {
  if (clock24h) return fmt::format("{:02}:{:02}", now.hour, now.minute);
  // Hours 0 and 12 both show as 12: 00:05 becomes "12:05 AM" and 13:05 becomes "01:05 PM".
  const std::uint32_t hour = now.hour % 12 == 0 ? 12 : now.hour % 12;
  return fmt::format("{:02}:{:02} {}", hour, now.minute, now.hour < 12 ? "AM" : "PM");
}

std::string date_text(const LocalDateTime& now) {
  static constexpr std::string_view kWeekdays[7] = {"星期日", "星期一", "星期二", "星期三",
                                                    "星期四", "星期五", "星期六"};
  // The table starts with Sunday at 0, as local_date_time_now numbers the days; the remainder
  // keeps the index within its seven entries.
  return fmt::format("{}年{}月{}日 {}", now.year, now.month, now.day, kWeekdays[now.weekday % 7]);
}

std::optional<std::string> countdown_text(std::string_view title, std::string_view date, const LocalDateTime& now) {
  title = trim_white_space(title);
  date = trim_white_space(date);
  if (title.empty() || date.empty()) return std::nullopt;
  const auto target = countdown_target(date, now);
  if (!target) return std::nullopt;
  const std::chrono::year_month_day today{std::chrono::year(now.year), std::chrono::month(now.month),
                                          std::chrono::day(now.day)};
  // Both dates are turned into day counts first, so months and leap days are handled by the
  // subtraction: 28 February to 1 March 2028 gives 2. A negative result needs a date with a year,
  // since one without is moved on to its next occurrence.
  const auto days = (days_of(*target) - days_of(today)).count();
  if (days >= 1) return fmt::format("距离 {} 还有 {} 天", title, days);
  if (days <= -1) return fmt::format("{} · 已 {} 天", title, -days);
  return fmt::format("今天是 · {}", title);
}

std::string now_playing_text(const NowPlaying& media) {
  const auto title = trim_white_space(media.title);
  // A blank title gives an empty string even when an artist is known, and the caller then leaves
  // the media part out.
  if (title.empty()) return {};
  std::string text = media.playing ? "♪ " : "❚❚ ";
  text += title;
  const auto artist = trim_white_space(media.artist);
  if (!artist.empty()) {
    text += " - ";
    text += artist;
  }
  return text;
}

// A false result skips the whole overlay, its time, load and media queries included. The greeting
// has no switch of its own and counts as shown when it isn't blank.
bool widgets_visible(const kr::core::WidgetConfig& c) {
  return c.show_clock || c.show_date || c.show_spectrum || c.show_countdown || c.show_system_stats ||
         c.show_media_card || !is_blank(c.greeting);
}

// Returns left, top, width and height as fractions of the target. At 1920x1080 the width is
// 760/1920, about 0.40, and the height 300/1080, about 0.28. At 3840 wide, 0.20 is raised to 0.26,
// so the overlay stays readable on large screens. A zero side counts as one pixel to avoid
// dividing by zero.
std::array<float, 4> widget_placement(WidgetPosition position, std::uint32_t width, std::uint32_t height) {
  const float fw = std::clamp(760.0f / static_cast<float>(std::max(width, 1u)), 0.26f, 0.78f);
  const float fh = std::clamp(300.0f / static_cast<float>(std::max(height, 1u)), 0.18f, 0.5f);
  switch (position) {
    case WidgetPosition::center:
      return {(1 - fw) * 0.5f, (1 - fh) * 0.46f, fw, fh};
    case WidgetPosition::topLeft:
      return {0.05f, 0.07f, fw, fh};
    case WidgetPosition::topRight:
      return {0.95f - fw, 0.07f, fw, fh};
    case WidgetPosition::bottomLeft:
      return {0.05f, 0.9f - fh, fw, fh};
    case WidgetPosition::bottomRight:
      return {0.95f - fw, 0.9f - fh, fw, fh};
  }
  return {(1 - fw) * 0.5f, (1 - fh) * 0.46f, fw, fh};
}

OverlayCB widget_overlay_constants(const kr::core::WidgetConfig& config, std::uint32_t width, std::uint32_t height) {
  return OverlayCB{widget_placement(config.position, width, height), {1, 1, 1, opacity_of(config.opacity)}};
}

void compose_text_layer(const platform::Coverage& coverage, std::vector<std::uint8_t>& layer) {
  const int w = static_cast<int>(widget_layer_width), h = static_cast<int>(widget_layer_height);
  // All sizes are checked up front because the loops below index both buffers without further
  // checks.
  if (coverage.width != widget_layer_width || coverage.height != widget_layer_height ||
      coverage.values.size() != std::size_t{widget_layer_width} * widget_layer_height || layer.size() != kLayerBytes) {
    return;
  }
  const auto at = [w](int x, int y) { return (static_cast<std::size_t>(y) * w + x) * 4; };
  // A soft dark shadow one pixel right and two down, its centre a little denser.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned m = coverage.values[static_cast<std::size_t>(y) * w + x];
      if (m < 9) continue;
      // Full coverage of 255 gives a shadow alpha of 135 at the centre and 67 in the eight pixels
      // around it. Coverage below 9 would give at most 4 and is skipped.
      const unsigned a = m * 9 / 17;
      for (int by = y + 2; by <= y + 4 && by < h; ++by) {
        for (int bx = x + 1; bx <= x + 3 && bx < w; ++bx) {
          const unsigned alpha = bx == x + 2 && by == y + 3 ? a : a / 2;
          auto* p = &layer[at(bx, by)];
          // Neighbouring text pixels cast overlapping shadows. Keeping the strongest instead of
          // adding them up stops the shadow from growing solid under dense strokes, and makes the
          // result independent of the scan order.
          if (alpha <= p[3]) continue;
          p[0] = 8;
          p[1] = 10;
          p[2] = 16;
          p[3] = static_cast<std::uint8_t>(alpha);
        }
      }
    }
  }
  // The text in a cool white, over the shadow.
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const unsigned m = coverage.values[static_cast<std::size_t>(y) * w + x];
      if (m == 0) continue;
      // Bytes are blue, green, red, alpha. With coverage 128 over a shadow pixel of blue 8 and
      // alpha 100, blue becomes (255*128 + 8*127)/255 = 131 and alpha 128 + 49 = 177. This needs
      // the finished shadow, hence the separate pass.
      auto* p = &layer[at(x, y)];
      p[0] = static_cast<std::uint8_t>((255 * m + p[0] * (255 - m)) / 255);
      p[1] = static_cast<std::uint8_t>((252 * m + p[1] * (255 - m)) / 255);
      p[2] = static_cast<std::uint8_t>((246 * m + p[2] * (255 - m)) / 255);
      p[3] = static_cast<std::uint8_t>(std::min(255u, m + p[3] * (255 - m) / 255));
    }
  }
}

void draw_spectrum_bars(const std::array<float, 16>& bands, std::vector<std::uint8_t>& layer) {
  if (layer.size() != kLayerBytes) return;
  // Sixteen bars 24 pixels apart and 14 wide span 15*24 + 14 = 374 pixels, so the first starts at
  // 193 and the row is centred in 760.
  constexpr int x0 = (760 - 374) / 2;
  for (int i = 0; i < 16; ++i) {
    const float band = bands[static_cast<std::size_t>(i)];
    // NaN fails the comparison and takes the minimum, and the cap keeps infinity away from lround,
    // whose result would be unspecified.
    const float level = band >= 0.08f ? std::min(band, 10.0f) : 0.08f;
    // A level of 1.0 gives 52 rows. The minimum 0.08 rounds to 4 and is raised to 6, so quiet
    // bands still show a stub; levels from about 1.03 up reach the limit of 54.
    const int bar_h = std::clamp(static_cast<int>(std::lround(level * 52.0f)), 6, 54);
    const float t = static_cast<float>(i) / 15.0f;
    const auto channel = [](float v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
    const std::uint8_t r = channel(56 + 136 * t), g = channel(189 - 57 * t), b = channel(248 + 4 * t);
    const int top = 284 - bar_h;
    for (int row = top; row <= 283; ++row) {
      // Alpha falls from 240 in the top row to just above 150 in the bottom one.
      const float fall = 1.0f - static_cast<float>(row - top) / static_cast<float>(bar_h);
      const auto alpha = static_cast<std::uint8_t>(std::clamp(fall * 90.0f + 150.0f, 0.0f, 255.0f));
      for (int col = x0 + 24 * i; col <= x0 + 24 * i + 13; ++col) {
        if (row == top && col < x0 + 24 * i + 2) continue;  // the bar's top-left corner stays
        auto* p = &layer[(static_cast<std::size_t>(row) * widget_layer_width + col) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = alpha;
      }
    }
  }
}

void draw_widget_overlay(WidgetOverlay& overlay, const kr::core::WidgetConfig& config, platform::RenderDevice& device,
                         platform::RenderTarget& target, const std::array<float, 16>& bands) {
  if (!widgets_visible(config)) return;
  auto& src = overlay.sources;
  const LocalDateTime now = src.local_now ? src.local_now() : LocalDateTime{};
  const auto mono = src.monotonic ? src.monotonic() : std::chrono::steady_clock::now();

  std::array<std::string, 3> lines;
  if (config.show_clock) lines[0] = clock_line(now, config.clock24h);
  std::vector<std::string> second, third;
  if (config.show_date) second.push_back(date_text(now));
  if (!is_blank(config.greeting)) second.emplace_back(trim_white_space(config.greeting));
  lines[1] = join(second, "  ");
  if (config.show_countdown) {
    if (auto text = countdown_text(config.countdown_title, config.countdown_date, now)) third.push_back(*text);
  }
  if (config.show_system_stats) {
    // load_queried forces the first query whatever the clock says; afterwards the cached
    // percentages are shown until two seconds have passed.
    if (!overlay.load_queried || mono - overlay.last_load >= kLoadEvery) {
      const SystemLoad load = src.system_load ? src.system_load() : SystemLoad{};
      overlay.cpu_percent = load.cpu_percent;
      overlay.memory_percent = load.memory_percent;
      overlay.load_queried = true;
      overlay.last_load = mono;
      ++overlay.counters.load_queries;
    }
    third.push_back(fmt::format("CPU {}% · 内存 {}%", overlay.cpu_percent, overlay.memory_percent));
  }
  if (config.show_media_card) {
    // Between queries the last text is reused, so a new title can take up to three seconds to
    // appear.
    if (mono - overlay.last_media >= kMediaEvery) {
      overlay.now_playing_text = now_playing_text(src.now_playing ? src.now_playing() : NowPlaying{});
      overlay.last_media = mono;
      ++overlay.counters.media_queries;
    }
    if (!overlay.now_playing_text.empty()) third.push_back(overlay.now_playing_text);
  }
  lines[2] = join(third, "   |   ");

  const std::string key = lines[0] + "|" + lines[1] + "|" + lines[2];
  // valid stays false until the first upload, so the first visible frame counts as changed even if
  // all its lines are empty.
  const bool text_changed = !(overlay.valid && key == overlay.key);
  if (text_changed) {
    overlay.key = key;
    fill_layer(overlay, lines);
    ++overlay.counters.text_renders;
  }

  if (config.show_spectrum) {
    const bool silent = std::all_of(bands.begin(), bands.end(), [](float b) { return b < 0.01f; });
    // An unchanged text allows two shortcuts: continued silence needs no new bars, and otherwise
    // they are redrawn at most every 33 ms. The first silent frame past that limit is still drawn,
    // which brings the bars down to their stubs. A text change overrides both.
    const bool skip =
        !text_changed && ((silent && overlay.silent && overlay.valid) || mono - overlay.last_spectrum < kBarsEvery);
    if (!skip) {
      overlay.last_spectrum = mono;
      overlay.silent = silent;
      overlay.valid = true;
      // Bars go onto a copy, so text_layer stays free of them and the next bar frame can start
      // from it without rasterizing again.
      overlay.upload = overlay.text_layer;
      draw_spectrum_bars(bands, overlay.upload);
      overlay.texture->upload_bgra(overlay.upload);
      ++overlay.counters.uploads;
    }
  } else if (text_changed) {
    overlay.texture->upload_bgra(overlay.text_layer);
    overlay.valid = true;
    ++overlay.counters.uploads;
  }

  // Computed for each draw because the placement depends on the size of the current target.
  const OverlayCB cb = widget_overlay_constants(config, target.width(), target.height());
  overlay.pass.constants->write_discard(std::as_bytes(std::span(&cb, 1)));
  device.draw(target,
              platform::DrawCall{overlay.pass.pipeline.get(), overlay.pass.constants.get(), overlay.texture.get(), 6});
  ++overlay.counters.draws;
}

}  // namespace kr::engine
