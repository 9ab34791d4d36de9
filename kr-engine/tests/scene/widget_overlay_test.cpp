/*
 * Tests the widget layer that lies over the scene, first through functions for text lines,
 * placement and pixels, then as a drawn overlay. The overlay tests replace the clocks, the system
 * load, the media source and the text rasterizer, so time moves only when a test moves it and
 * reads of load and media can be counted. A frame joins its three lines into a key, renders text
 * when the key changes, adds spectrum bars and uploads the layer only when it is new. The counters
 * show which of these steps ran.
 */
#include "kr/engine/scene/widget_overlay.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/headless_device.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using kr::core::WidgetConfig;
using kr::core::WidgetPosition;

LocalDateTime at(std::int32_t y, std::uint32_t mo, std::uint32_t d, std::uint32_t h = 9, std::uint32_t mi = 0,
                 std::uint32_t s = 0) {
  // Weekday by Sakamoto's rule, so the fixtures stay consistent.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  // January and February count as the end of the year before, which puts the leap day last.
  int yy = y - (mo < 3);
  // Sunday is 0. For 3 March 2025 the sum is 2025 + 506 - 20 + 5 + 2 + 3 = 2521, and 2521 % 7 = 1,
  // a Monday.
  const auto wd = static_cast<std::uint32_t>((yy + yy / 4 - yy / 100 + yy / 400 + t[mo - 1] + static_cast<int>(d)) % 7);
  return LocalDateTime{y, mo, d, wd, h, mi, s};
}

TEST(WidgetLines, ClockForms) {
  struct Case {
    std::uint32_t h, m;
    bool h24;
    const char* want;
  };
  // On the 12-hour clock both hour 0 and hour 12 show as 12, with AM and PM telling them apart,
  // and 13 becomes 01 with its leading zero.
  const Case cases[] = {
      {7, 5, true, "07:05"},      {0, 0, true, "00:00"},      {23, 59, true, "23:59"},     {0, 30, false, "12:30 AM"},
      {12, 0, false, "12:00 PM"}, {13, 7, false, "01:07 PM"}, {11, 59, false, "11:59 AM"},
  };
  for (const auto& c : cases) EXPECT_EQ(clock_line(at(2025, 3, 1, c.h, c.m), c.h24), c.want);
}

TEST(WidgetLines, DateAndNowPlaying) {
  EXPECT_EQ(date_text(at(2025, 3, 3)), "2025年3月3日 星期一");
  EXPECT_EQ(date_text(at(2024, 12, 29)), "2024年12月29日 星期日");
  // Title and artist are trimmed. A blank artist drops the dash as well, and a blank title drops
  // the whole text even if the artist is known.
  EXPECT_EQ(now_playing_text({"  Song ", " Band ", "", true, ""}), "♪ Song - Band");
  EXPECT_EQ(now_playing_text({"Song", "  ", "", false, ""}), "❚❚ Song");
  EXPECT_EQ(now_playing_text({" ", "Band", "", true, ""}), "");
}

TEST(WidgetLines, CountdownForms) {
  const LocalDateTime today = at(2025, 6, 15);  // a common year before a leap year
  struct Case {
    const char* title;
    const char* date;
    std::optional<std::string> want;
  };
  // A date of month and day comes round every year, so 06-14, gone by one day, counts on to 2026:
  // 365 - 1 = 364. A date with a year stays in the past and counts up. A yearly 29 February falls
  // back to the 28th in a common year, but 2025-02-29 is refused because there is no such day.
  const Case cases[] = {
      {"生日", "06-15", "今天是 · 生日"},
      {"生日", " 6-16 ", "距离 生日 还有 1 天"},
      {"生日", "06-14", "距离 生日 还有 364 天"},  // yesterday: next year
      {"考试", "2025-06-05", "考试 · 已 10 天"},
      {"考试", "2025-07-15", "距离 考试 还有 30 天"},
      {"  新年 ", "2026-01-01", "距离 新年 还有 200 天"},
      {"闰日", "02-29", "距离 闰日 还有 258 天"},  // 28 February 2026
      {"x", "13-01", std::nullopt},
      {"x", "20250615", std::nullopt},
      {"x", "2025-06-15-1", std::nullopt},
      {"x", "2025-02-29", std::nullopt},
      {"x", "06-+5", std::nullopt},
      {"x", "a-1", std::nullopt},
      {"x", "-06-15", std::nullopt},
      {"  ", "06-15", std::nullopt},
      {"x", "  ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date);
    EXPECT_EQ(countdown_text(c.title, c.date, today), c.want);
  }
  // Yesterday counts towards next year: 365 days when that runs over a 29 February.
  EXPECT_EQ(countdown_text("t", "03-01", at(2023, 3, 2)), "距离 t 还有 365 天");
  EXPECT_EQ(countdown_text("t", "02-29", at(2024, 2, 29)), "今天是 · t");
}

TEST(WidgetPlacement, FivePlacesAndTwoScreens) {
  struct Case {
    WidgetPosition position;
    std::uint32_t w, h;
    std::array<float, 4> want;
  };
  // The layer is 760 x 300 pixels, so at 1920 x 1080 it is shown at its own size. Its share of the
  // screen is held between 0.26 and 0.78 in width and between 0.18 and 0.5 in height: on 3840
  // pixels 760 / 3840 = 0.198 becomes 0.26, on 800 pixels 0.95 becomes 0.78. A screen of size 0
  // takes the upper limits.
  const float fw = 760.0f / 1920, fh = 300.0f / 1080;
  const Case cases[] = {
      {WidgetPosition::center, 1920, 1080, {(1 - fw) * 0.5f, (1 - fh) * 0.46f, fw, fh}},
      {WidgetPosition::topLeft, 1920, 1080, {0.05f, 0.07f, fw, fh}},
      {WidgetPosition::topRight, 1920, 1080, {0.95f - fw, 0.07f, fw, fh}},
      {WidgetPosition::bottomLeft, 1920, 1080, {0.05f, 0.9f - fh, fw, fh}},
      {WidgetPosition::bottomRight, 1920, 1080, {0.95f - fw, 0.9f - fh, fw, fh}},
      {WidgetPosition::center, 3840, 2160, {0.37f, 0.82f * 0.46f, 0.26f, 0.18f}},
      {WidgetPosition::bottomRight, 3840, 2160, {0.69f, 0.72f, 0.26f, 0.18f}},
      {WidgetPosition::topLeft, 800, 400, {0.05f, 0.07f, 0.78f, 0.5f}},
      {WidgetPosition::center, 0, 0, {0.11f, 0.23f, 0.78f, 0.5f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << static_cast<int>(c.position) << " " << c.w << "x" << c.h);
    const auto got = widget_placement(c.position, c.w, c.h);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.want[i], 1e-6);
  }
  EXPECT_NEAR(widget_placement(WidgetPosition::center, 1920, 1080)[2], 0.396, 0.001);
  EXPECT_NEAR(widget_placement(WidgetPosition::center, 1920, 1080)[3], 0.278, 0.001);
  WidgetConfig config;
  for (const auto& [opacity, want] : {std::pair{0.0f, 0.1f}, {0.5f, 0.5f}, {3.0f, 1.0f}, {-1.0f, 0.1f}}) {
    config.opacity = opacity;
    EXPECT_EQ(widget_overlay_constants(config, 1920, 1080).tint, (std::array<float, 4>{1, 1, 1, want}));
  }
}

std::vector<std::uint8_t> empty_layer() {
  return std::vector<std::uint8_t>(std::size_t{widget_layer_width} * widget_layer_height * 4, 0);
}
platform::Coverage empty_coverage() {
  return {widget_layer_width, widget_layer_height,
          std::vector<std::uint8_t>(std::size_t{widget_layer_width} * widget_layer_height, 0)};
}
std::array<int, 4> pixel(const std::vector<std::uint8_t>& layer, int x, int y) {
  const auto* p = &layer[(static_cast<std::size_t>(y) * widget_layer_width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(WidgetCompose, ShadowAndTextInIntegerMaths) {
  auto coverage = empty_coverage();
  const auto set = [&](int x, int y, std::uint8_t m) { coverage.values[static_cast<std::size_t>(y) * 760 + x] = m; };
  set(100, 50, 200);  // alone
  set(8, 17, 200);    // its shadow's centre lands under the next one
  set(10, 20, 200);
  set(12, 21, 40);     // a fainter shadow after a denser one
  set(300, 80, 8);     // too faint for a shadow
  set(759, 299, 255);  // at the corner: the shadow falls outside
  auto layer = empty_layer();
  // The shadow covers 3 x 3 pixels around a point 2 right and 3 down, with 135 / 255 of the
  // coverage in its centre and 67 / 255 around it: 200 gives 105 and 52. Text over a shadow is
  // divided once at the end, so the third channel at (10, 20) is (246 * 200 + 16 * 55) / 255 =
  // 196; dividing each part first would give 195.
  compose_text_layer(coverage, layer);
  EXPECT_EQ(pixel(layer, 100, 50), (std::array<int, 4>{200, 197, 192, 200}));
  EXPECT_EQ(pixel(layer, 102, 53), (std::array<int, 4>{8, 10, 16, 105})) << "the shadow's centre";
  for (const auto& [x, y] : {std::pair{101, 52}, {103, 52}, {101, 54}, {103, 54}, {102, 52}}) {
    EXPECT_EQ(pixel(layer, x, y), (std::array<int, 4>{8, 10, 16, 52})) << x << "," << y;
  }
  EXPECT_EQ(pixel(layer, 100, 52)[3], 0);
  EXPECT_EQ(pixel(layer, 104, 53)[3], 0);
  EXPECT_EQ(pixel(layer, 102, 55)[3], 0);
  // Text over the other one's shadow centre (8, 10, 16, 105).
  EXPECT_EQ(pixel(layer, 10, 20), (std::array<int, 4>{201, 199, 196, 222}));
  // Overlapping shadows keep the denser alpha.
  EXPECT_EQ(pixel(layer, 12, 23)[3], 105);
  // The dot at (10, 20) gives 52 here and the fainter one at (12, 21) only 40 * 67 / 255 = 10. The
  // fainter one lies on a later row, so plain overwriting from the top down would lose the 52.
  EXPECT_EQ(pixel(layer, 13, 23), (std::array<int, 4>{8, 10, 16, 52}));
  EXPECT_EQ(pixel(layer, 13, 24)[3], 52);
  EXPECT_EQ(pixel(layer, 14, 24), (std::array<int, 4>{8, 10, 16, 21}));
  EXPECT_EQ(pixel(layer, 12, 21), (std::array<int, 4>{40, 39, 38, 40}));
  EXPECT_EQ(pixel(layer, 300, 80), (std::array<int, 4>{8, 7, 7, 8}));
  EXPECT_EQ(pixel(layer, 302, 83)[3], 0);
  // The shadow's centre would lie at (761, 302), outside 760 x 300, and has to be dropped;
  // unclipped it would be written past the end of the buffer.
  EXPECT_EQ(pixel(layer, 759, 299), (std::array<int, 4>{255, 252, 246, 255}));
}

TEST(WidgetCompose, SpectrumBars) {
  std::array<float, 16> bands{};
  bands[5] = 2.0f;
  bands[15] = 1.0f;
  bands[7] = std::numeric_limits<float>::quiet_NaN();
  auto layer = empty_layer();
  // The corner of a bar is rounded, so this pixel must keep its mark; starting from 0 the test
  // could not tell skipping it from writing zeros.
  layer[(278 * 760 + 193) * 4 + 3] = 77;  // stays: the bar's top-left corner
  // Bar i starts at column 193 + 24 * i and is 14 wide, which leaves a gap of 10; its foot is on
  // row 283.
  draw_spectrum_bars(bands, layer);
  // Band 0 at the minimum of 6 rows (278..283), columns 193..206.
  EXPECT_EQ(pixel(layer, 193, 278)[3], 77);
  EXPECT_EQ(pixel(layer, 194, 278), (std::array<int, 4>{}));
  EXPECT_EQ(pixel(layer, 195, 278), (std::array<int, 4>{248, 189, 56, 240}));
  EXPECT_EQ(pixel(layer, 206, 283), (std::array<int, 4>{248, 189, 56, 165}));
  EXPECT_EQ(pixel(layer, 207, 283), (std::array<int, 4>{})) << "the gap";
  EXPECT_EQ(pixel(layer, 193, 277), (std::array<int, 4>{}));
  EXPECT_EQ(pixel(layer, 193, 284), (std::array<int, 4>{}));
  // Band 5 capped at 54 rows (230..283); band 15 at 52 (232..283) in the last colour.
  EXPECT_EQ(pixel(layer, 193 + 120 + 5, 230)[3], 240);
  EXPECT_EQ(pixel(layer, 193 + 120 + 5, 229)[3], 0);
  EXPECT_EQ(pixel(layer, 553 + 13, 232), (std::array<int, 4>{252, 132, 192, 240}));
  EXPECT_EQ(pixel(layer, 553, 231)[3], 0);
  // Alpha starts at 240 and loses 90 over the height of the bar: 13 rows down a bar of 52 it is
  // 240 - 90 * 13 / 52 = 217.5, stored as 217.
  EXPECT_EQ(pixel(layer, 560, 245)[3], 217) << "alpha falls towards the foot";
  // A NaN band draws the minimum bar.
  EXPECT_EQ(pixel(layer, 193 + 168 + 5, 278)[3], 240);
  EXPECT_EQ(pixel(layer, 193 + 168 + 5, 277)[3], 0);
}

// Coverage that tells the lines apart: line n fills a band of n + 1 rows at
// the top of its rectangle, as wide as its text in bytes.
struct FakeText final : platform::TextRasterizer {
  struct Call {
    std::string line, face;
    int px, weight;
    platform::TextRect rect;
  };
  std::vector<Call> calls;
  bool rasterize(std::string_view line, std::string_view face, int px, int weight, const platform::TextRect& rect,
                 platform::Coverage& layer) override {
    calls.push_back({std::string(line), std::string(face), px, weight, rect});
    // The overlay's rectangles begin at 10, 118 and 164, so the three lines get 1, 2 and 3 rows.
    const int rows = rect.top < 100 ? 1 : (rect.top < 150 ? 2 : 3);
    for (int y = rect.top; y < rect.top + rows; ++y) {
      for (int x = 0; x < std::min<int>(static_cast<int>(line.size()), 760); ++x) layer.values[y * 760 + x] = 255;
    }
    return true;
  }
};

class WidgetOverlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = test::headless_render_device();
    ASSERT_TRUE(d) << d.error().message;
    device_ = std::move(*d);
    auto chain = device_->create_offscreen_chain(1920, 1080);
    ASSERT_TRUE(chain);
    chain_ = std::move(*chain);
    text_ = std::make_shared<FakeText>();
    // The callbacks read the fixture's members, so a test steers the overlay by changing now_,
    // mono_ or media_record_ between frames. The text fake is shared with the fixture, which looks
    // at its calls later.
    WidgetSources sources{[this] { return now_; }, [this] { return mono_; },
                          [this] {
                            ++loads_;
                            return SystemLoad{12, 34};
                          },
                          [this] {
                            ++media_;
                            return media_record_;
                          },
                          text_};
    overlay_ = create_widget_overlay(*device_, sources);
    ASSERT_TRUE(overlay_);
  }

  void frame(const WidgetConfig& config, std::array<float, 16> bands = {}) {
    draw_widget_overlay(*overlay_, config, *device_, *chain_, bands);
  }
  void advance(std::chrono::milliseconds ms) { mono_ += ms; }

  LocalDateTime now_ = at(2025, 3, 3, 8, 30, 0);
  std::chrono::steady_clock::time_point mono_ = std::chrono::steady_clock::time_point{} + 100s;
  NowPlaying media_record_;
  int loads_ = 0, media_ = 0;
  std::shared_ptr<FakeText> text_;
  // Members are destroyed in reverse order, so the overlay and the chain go before the device that
  // made them. Keep this order.
  std::unique_ptr<platform::RenderDevice> device_;
  std::unique_ptr<platform::SwapChain> chain_;
  std::unique_ptr<WidgetOverlay> overlay_;
};

TEST_F(WidgetOverlayTest, NothingVisibleDrawsNothing) {
  WidgetConfig config;
  config.greeting = " \t ";
  frame(config);
  EXPECT_EQ(overlay_->counters.draws, 0u);
  EXPECT_EQ(overlay_->counters.text_renders, 0u);
  EXPECT_TRUE(text_->calls.empty());
  // A greeting alone is line 2 only, in its face, size, weight and rectangle.
  config.greeting = "  晚上好 ";
  frame(config);
  ASSERT_EQ(text_->calls.size(), 1u);
  EXPECT_EQ(text_->calls[0].line, "晚上好");
  EXPECT_EQ(text_->calls[0].face, "Microsoft YaHei UI");
  EXPECT_EQ(text_->calls[0].px, 24);
  EXPECT_EQ(text_->calls[0].weight, 500);
  EXPECT_EQ(text_->calls[0].rect.top, 118);
  EXPECT_EQ(text_->calls[0].rect.bottom, 162);
  // The key joins the three lines with a bar. Empty lines keep their place, so the same text on
  // another line would give another key.
  EXPECT_EQ(overlay_->key, "|晚上好|");
  EXPECT_EQ(overlay_->counters.uploads, 1u);
  EXPECT_EQ(overlay_->counters.draws, 1u);
}

TEST_F(WidgetOverlayTest, LinesKeyAndTheLayer) {
  WidgetConfig config;
  config.show_clock = true;
  config.show_date = true;
  config.greeting = "早安";
  config.show_countdown = true;
  config.countdown_title = "春假";
  config.countdown_date = "03-13";
  config.show_system_stats = true;
  config.show_media_card = true;
  media_record_ = {"Song", "", "", true, "player"};
  frame(config);
  EXPECT_EQ(overlay_->key,
            "08:30|2025年3月3日 星期一  早安|距离 春假 还有 10 天   |   CPU 12% · 内存 34%   |   ♪ Song");
  ASSERT_EQ(text_->calls.size(), 3u);
  EXPECT_EQ(text_->calls[0].face, "Segoe UI Variable");
  EXPECT_EQ(text_->calls[0].px, 96);
  EXPECT_EQ(text_->calls[0].weight, 300);
  EXPECT_EQ(text_->calls[0].rect.top, 10);
  EXPECT_EQ(text_->calls[0].rect.bottom, 118);
  EXPECT_EQ(text_->calls[2].px, 21);
  EXPECT_EQ(text_->calls[2].rect.top, 164);
  EXPECT_EQ(text_->calls[2].rect.bottom, 204);
  // The layer is the composed coverage: line 1's five bytes at row 10.
  EXPECT_EQ(pixel(overlay_->text_layer, 4, 10), (std::array<int, 4>{255, 252, 246, 255}));
  EXPECT_EQ(pixel(overlay_->text_layer, 5, 10)[3], 0);
  EXPECT_EQ(pixel(overlay_->text_layer, 6, 13), (std::array<int, 4>{8, 10, 16, 135})) << "its shadow";
  EXPECT_EQ(pixel(overlay_->text_layer, 7, 13), (std::array<int, 4>{8, 10, 16, 67}));

  // On the screen: the layer's top left at (580, 358.8) of 1920 × 1080.
  const auto px = device_->read_bgra(*chain_);
  // Takes the green byte of a pixel. Column 582 is layer column 2, inside the five text pixels;
  // column 600 is layer column 20, past text and shadow. Row 10 of the layer lands near 358.8 + 10
  // = 368.8, hence the scan from 365 to 372.
  const auto lit = [&](int x, int y) { return px[(static_cast<std::size_t>(y) * 1920 + x) * 4 + 1]; };
  int brightest = 0, beside = 0;
  for (int y = 365; y < 373; ++y) {
    brightest = std::max<int>(brightest, lit(582, y));
    beside = std::max<int>(beside, lit(600, y));
  }
  EXPECT_GT(brightest, 100) << "line 1's text";
  EXPECT_LT(beside, 5) << "past line 1's text";
  EXPECT_LT(lit(582, 355), 5) << "above the layer";
}

TEST_F(WidgetOverlayTest, TextIsRenderedOnlyWhenItChanges) {
  WidgetConfig config;
  config.show_clock = true;
  config.show_system_stats = true;
  config.show_media_card = true;
  frame(config);
  EXPECT_EQ(overlay_->counters.text_renders, 1u);
  EXPECT_EQ(loads_, 1);
  EXPECT_EQ(media_, 1);
  // Seconds pass within the minute: no re-render and no upload.
  for (int s = 1; s < 60; ++s) {
    now_.second = static_cast<std::uint32_t>(s);
    advance(16ms);
    frame(config);
  }
  EXPECT_EQ(overlay_->counters.text_renders, 1u);
  EXPECT_EQ(overlay_->counters.uploads, 1u);
  EXPECT_EQ(overlay_->counters.draws, 60u);
  EXPECT_EQ(loads_, 1) << "within 2 s";
  // System load every 2 s, the media every 3 s.
  advance(2000ms);
  // Now 2944 ms after the first reading: past 2 s for the load, still short of 3 s for the media.
  frame(config);
  EXPECT_EQ(loads_, 2);
  EXPECT_EQ(media_, 1);
  advance(1000ms);
  frame(config);
  EXPECT_EQ(media_, 2);
  EXPECT_EQ(overlay_->counters.text_renders, 1u);
  // The minute turns; a new media title counts too.
  now_.minute = 31;
  frame(config);
  EXPECT_EQ(overlay_->counters.text_renders, 2u);
  media_record_ = {"Tune", "Who", "", false, ""};
  // The new title is seen only when the media source is read again, so the clock has to pass the 3
  // s first.
  advance(3000ms);
  frame(config);
  EXPECT_EQ(overlay_->counters.text_renders, 3u);
  EXPECT_NE(overlay_->key.find("❚❚ Tune - Who"), std::string::npos);
  EXPECT_EQ(overlay_->counters.uploads, 3u);
}

TEST_F(WidgetOverlayTest, BarsThrottleAndSilence) {
  WidgetConfig config;
  config.show_spectrum = true;
  std::array<float, 16> loud{};
  loud.fill(0.5f);
  frame(config);  // silence: drawn once with the text
  EXPECT_EQ(overlay_->counters.uploads, 1u);
  EXPECT_EQ(pixel(overlay_->upload, 195, 278)[3], 240) << "bars at 6 px";
  EXPECT_EQ(pixel(overlay_->upload, 195, 277)[3], 0);
  for (int i = 0; i < 10; ++i) {
    advance(50ms);
    frame(config);
  }
  EXPECT_EQ(overlay_->counters.uploads, 1u) << "silence is not drawn again";
  advance(50ms);
  frame(config, loud);  // sound returns
  EXPECT_EQ(overlay_->counters.uploads, 2u);
  advance(10ms);
  frame(config, loud);
  advance(22ms);
  // 10 + 22 = 32 ms since the last upload, one short of the limit; the next step reaches exactly
  // 33, which is enough.
  frame(config, loud);
  EXPECT_EQ(overlay_->counters.uploads, 2u) << "within 33 ms";
  advance(1ms);
  frame(config, loud);
  EXPECT_EQ(overlay_->counters.uploads, 3u);
  advance(40ms);
  frame(config);  // the first silent frame after sound is drawn, then no more
  advance(40ms);
  frame(config);
  EXPECT_EQ(overlay_->counters.uploads, 4u);
  EXPECT_EQ(overlay_->counters.text_renders, 1u);
  EXPECT_EQ(overlay_->counters.draws, 17u);
}

}  // namespace
}  // namespace kr::engine
