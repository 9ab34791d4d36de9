/*
 * Checks the two functions that guard picture and playback adjustments: one forces numbers into
 * fixed ranges, the other decides whether a set of adjustments changes the picture at all. The
 * clamp takes a record and returns a changed copy. The identity check is driven by a table of
 * small edits to a neutral record. The two meet at negative vignette, which counts as neutral
 * because the clamp turns it into zero.
 */
#include "kr/core/model/adjustments.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kr::core {
namespace {

TEST(ClampAdjustments, BringsEveryNumberIntoItsRange) {
  WallpaperAdjustments a;
  a.playback_rate = 3;
  a.brightness = 0.1f;
  a.contrast = 2;
  a.saturation = -1;
  a.hue_shift = -270;
  a.vignette = 1;
  a.zoom = 0.5f;
  a.offset_x = 0.9f;
  a.offset_y = -0.7f;
  a.volume_override = 1.5f;
  a.flip_h = true;
  a.mute_override = false;
  // Each number above was set outside its range, so each result is the nearest bound: brightness
  // 0.1 rises to 0.4, hue -270 stops at -180 instead of wrapping round to 90. The flags pass
  // through unchanged.
  const WallpaperAdjustments c = clamp_adjustments(a);
  EXPECT_EQ(c.playback_rate, 2.0f);
  EXPECT_EQ(c.brightness, 0.4f);
  EXPECT_EQ(c.contrast, 1.6f);
  EXPECT_EQ(c.saturation, 0.0f);
  EXPECT_EQ(c.hue_shift, -180.0f);
  EXPECT_EQ(c.vignette, 0.8f);
  EXPECT_EQ(c.zoom, 1.0f);
  EXPECT_EQ(c.offset_x, 0.5f);
  EXPECT_EQ(c.offset_y, -0.5f);
  EXPECT_EQ(c.volume_override, 1.0f);
  EXPECT_TRUE(c.flip_h);
  EXPECT_FALSE(c.flip_v);
  EXPECT_EQ(c.mute_override, false);

  a.volume_override = -0.2f;
  EXPECT_EQ(clamp_adjustments(a).volume_override, 0.0f);
  // An unset override must stay unset. Clamping it into a number would turn "no override" into a
  // chosen volume.
  a.volume_override.reset();
  EXPECT_FALSE(clamp_adjustments(a).volume_override.has_value());
}

TEST(ClampAdjustments, KeepsValuesInsideBitForBitAndPassesNan) {
  WallpaperAdjustments a;
  a.brightness = 1.2345678f;
  a.hue_shift = std::numeric_limits<float>::infinity();
  a.zoom = -std::numeric_limits<float>::infinity();
  // NaN has no nearest bound and comes out as NaN, while the infinities land on the upper or lower
  // limit. Callers therefore can't take a clamped number to be finite.
  a.contrast = std::numeric_limits<float>::quiet_NaN();
  const WallpaperAdjustments c = clamp_adjustments(a);
  EXPECT_EQ(c.brightness, 1.2345678f);
  EXPECT_EQ(c.hue_shift, 180.0f);
  EXPECT_EQ(c.zoom, 1.0f);
  EXPECT_TRUE(std::isnan(c.contrast));
  // The defaults lie inside their ranges, so clamping a neutral record changes nothing.
  EXPECT_EQ(clamp_adjustments(WallpaperAdjustments{}), WallpaperAdjustments{});
}

TEST(AdjustmentsAreIdentity, ToleranceTable) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to this plain function pointer, so each row can state its
    // single edit in place.
    void (*change)(WallpaperAdjustments&);
    bool identity;
  };
  // Rows come in pairs around a limit. Hue counts from 0.5 in either direction, offsets from
  // 0.002, and brightness somewhere between 0.004 and 0.006 away from 1. Playback rate and the
  // sound overrides do not affect the picture and are ignored. NaN must count as a change, which
  // needs care because comparisons with NaN are false.
  const Case cases[] = {
      {"neutral", [](WallpaperAdjustments&) {}, true},
      {"playback rate only", [](WallpaperAdjustments& a) { a.playback_rate = 0.5f; }, true},
      {"overrides only",
       [](WallpaperAdjustments& a) {
         a.mute_override = true;
         a.volume_override = 0.3f;
       },
       true},
      {"hue 0.49", [](WallpaperAdjustments& a) { a.hue_shift = 0.49f; }, true},
      {"hue 0.5", [](WallpaperAdjustments& a) { a.hue_shift = 0.5f; }, false},
      {"hue -0.5", [](WallpaperAdjustments& a) { a.hue_shift = -0.5f; }, false},
      {"offsetX 0.0019", [](WallpaperAdjustments& a) { a.offset_x = 0.0019f; }, true},
      {"offsetX 0.002", [](WallpaperAdjustments& a) { a.offset_x = 0.002f; }, false},
      {"offsetY -0.002", [](WallpaperAdjustments& a) { a.offset_y = -0.002f; }, false},
      {"brightness 1.004", [](WallpaperAdjustments& a) { a.brightness = 1.004f; }, true},
      {"brightness 1.006", [](WallpaperAdjustments& a) { a.brightness = 1.006f; }, false},
      {"contrast 0.99", [](WallpaperAdjustments& a) { a.contrast = 0.99f; }, false},
      {"saturation 1.01", [](WallpaperAdjustments& a) { a.saturation = 1.01f; }, false},
      {"zoom 1.01", [](WallpaperAdjustments& a) { a.zoom = 1.01f; }, false},
      {"vignette 0.005", [](WallpaperAdjustments& a) { a.vignette = 0.005f; }, false},
      {"vignette -0.3", [](WallpaperAdjustments& a) { a.vignette = -0.3f; }, true},
      {"flipH", [](WallpaperAdjustments& a) { a.flip_h = true; }, false},
      {"flipV", [](WallpaperAdjustments& a) { a.flip_v = true; }, false},
      {"NaN brightness", [](WallpaperAdjustments& a) { a.brightness = NAN; }, false},
  };
  for (const Case& c : cases) {
    // A fresh neutral record for each row keeps one edit from leaking into the next.
    WallpaperAdjustments a;
    c.change(a);
    EXPECT_EQ(adjustments_are_identity(a), c.identity) << c.what;
  }
  // Shows why the table accepts vignette -0.3 as neutral: once clamped it is 0.
  WallpaperAdjustments negative_vignette;
  negative_vignette.vignette = -0.3f;
  EXPECT_EQ(clamp_adjustments(negative_vignette).vignette, 0.0f);
}

}  // namespace
}  // namespace kr::core
