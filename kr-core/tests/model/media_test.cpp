#include "kr/core/model/media.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>

#include "kr/testing/run_program.hpp"

namespace kr::core {
namespace {

namespace fs = std::filesystem;

class ChooseMediaVariant : public ::testing::Test {
 protected:
  fs::path touch(const char* name) {
    const fs::path p = fs::path(dir_.path()) / name;
    std::ofstream(p) << "x";
    return p;
  }
  std::vector<MediaVariant> variants() const {
    return {{"4K", 3840, 2160, uhd_, "hevc"}, {"1080P", 1920, 1080, fhd_, std::nullopt}};
  }

  kr::testing::TempDir dir_;
  const fs::path uhd_ = touch("video_4k.mp4");
  const fs::path fhd_ = touch("video_1080p.mp4");
  const fs::path own_ = "/nonexistent/own_8k.mp4";
};

TEST_F(ChooseMediaVariant, SmallestThatCoversTheMonitorElseLargest) {
  struct Case {
    std::uint32_t mw, mh, limit;
    int want;  // 0 own, 1 4K, 2 1080P
  };
  const Case cases[] = {
      {2560, 1440, 7680, 1}, {1920, 1080, 7680, 2},
      {7680, 4320, 7680, 0}, {7680, 4320, 3840, 1},  // own file over the limit; nothing covers: largest
      {3840, 100, 7680, 1},                          // longer side equal to the target counts as reaching it
      {1080, 1920, 3840, 2},                         // portrait monitor: its longer side is the target
      {0, 0, 7680, 2},
  };
  const auto vs = variants();
  for (const Case& c : cases) {
    const fs::path want = c.want == 0 ? own_ : c.want == 1 ? uhd_ : fhd_;
    EXPECT_EQ(choose_media_variant(own_, 7680, 4320, vs, c.mw, c.mh, c.limit), want)
        << c.mw << "x" << c.mh << " limit " << c.limit;
  }
}

TEST_F(ChooseMediaVariant, MissingFilesAndFallbacks) {
  auto vs = variants();
  fs::remove(fhd_);
  // The deleted 1080P copy would fit best but is never chosen.
  EXPECT_EQ(choose_media_variant(own_, 7680, 4320, vs, 1920, 1080, 7680), uhd_);
  // Nothing under the limit: the item's own path, whatever it is.
  EXPECT_EQ(choose_media_variant(own_, 7680, 4320, vs, 1920, 1080, 1000), own_);
  EXPECT_EQ(choose_media_variant("", 0, 0, {}, 1920, 1080, 7680), "");
  // No own path: only variants compete; a limit equal to the longer side passes.
  EXPECT_EQ(choose_media_variant("", 0, 0, vs, 1920, 1080, 3840), uhd_);
  // An empty variant path is skipped even though "" might resolve somewhere.
  vs[0].path.clear();
  EXPECT_EQ(choose_media_variant("", 0, 0, vs, 1920, 1080, 7680), "");
}

TEST_F(ChooseMediaVariant, TiesAndUnknownSizes) {
  const fs::path a = touch("a.mp4"), b = touch("b.mp4");
  // Same area, both reaching: the earlier wins, so the own file beats its copy.
  EXPECT_EQ(
      choose_media_variant(own_, 3840, 2160, std::vector<MediaVariant>{{"4K", 3840, 2160, a, {}}}, 1920, 1080, 7680),
      own_);
  // Same area, none reaching: the later wins.
  EXPECT_EQ(choose_media_variant("", 0, 0, std::vector<MediaVariant>{{"x", 1280, 720, a, {}}, {"y", 720, 1280, b, {}}},
                                 4000, 4000, 7680),
            b);
  // A 0 x 0 candidate loses to any known size.
  EXPECT_EQ(choose_media_variant(own_, 0, 0, std::vector<MediaVariant>{{"s", 640, 360, a, {}}}, 1920, 1080, 7680), a);
}

TEST_F(ChooseMediaVariant, CandidatesComeInOrderAndTheFilterAdvances) {
  const fs::path small = touch("small.mp4"), odd = touch("odd.mp4");
  const fs::path gone = fs::path(dir_.path()) / "gone.mp4";
  const std::vector<MediaVariant> vs{{"wide", 9000, 10, uhd_, {}},
                                     {"gone", 10, 10, gone, {}},
                                     {"blank", 10, 10, "", {}},
                                     {"small", 50, 200, small, {}},
                                     {"unknown", 0, 0, odd, {}}};
  MediaCandidates all(own_, 100, 50, vs);
  std::vector<const fs::path*> seen;
  while (auto c = all.next()) seen.push_back(c->path);
  EXPECT_EQ(seen, (std::vector<const fs::path*>{&own_, &vs[0].path, &vs[3].path, &vs[4].path}));

  MediaCandidates cursor(own_, 100, 50, vs);
  std::vector<const fs::path*> playable;
  while (auto c = next_playable_variant(cursor, 200)) playable.push_back(c->path);
  EXPECT_EQ(playable, (std::vector<const fs::path*>{&own_, &vs[3].path, &vs[4].path}));
  EXPECT_FALSE(next_playable_variant(cursor, 200));

  MediaCandidates no_own("", 100, 50, {});
  EXPECT_FALSE(no_own.next());
}

Placement P(float l, float t, float r, float b, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
  return Placement{l, t, r, b, x, y, w, h};
}

TEST(FitRect, GoldenPlacements) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
    FitMode mode;
    Placement want;
  };
  const Case cases[] = {
      {1920, 1080, 1080, 1920, FitMode::cover, P(0.341796875f, 0, 0.658203125f, 1, 0, 0, 1080, 1920)},
      {1920, 1080, 1080, 1920, FitMode::contain, P(0, 0, 1, 1, 0, 656, 1080, 608)},
      {1080, 1920, 1920, 1080, FitMode::cover, P(0, 0.341796875f, 1, 0.658203125f, 0, 0, 1920, 1080)},
      {1080, 1920, 1920, 1080, FitMode::contain, P(0, 0, 1, 1, 656, 0, 608, 1080)},
      {1920, 1080, 1080, 1920, FitMode::stretch, P(0, 0, 1, 1, 0, 0, 1080, 1920)},
      {1920, 1080, 3840, 2160, FitMode::cover, P(0, 0, 1, 1, 0, 0, 3840, 2160)},
      {1920, 1080, 3840, 2160, FitMode::contain, P(0, 0, 1, 1, 0, 0, 3840, 2160)},
      {100, 100, 300, 201, FitMode::center, P(0, 0, 1, 1, 100, 50, 100, 100)},
      // Extreme aspect: the letterbox never shrinks below one pixel.
      {100000, 1, 10, 10, FitMode::contain, P(0, 0, 1, 1, 0, 4, 10, 1)},
      {1, 100000, 10, 10, FitMode::contain, P(0, 0, 1, 1, 4, 0, 1, 10)},
      // Sizes beyond i32 saturate instead of wrapping.
      {4294967295u, 4294967295u, 4294967295u, 4294967295u, FitMode::stretch,
       P(0, 0, 1, 1, 0, 0, 2147483647, 2147483647)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fit_rect(c.sw, c.sh, c.dw, c.dh, c.mode), c.want)
        << c.sw << "x" << c.sh << " on " << c.dw << "x" << c.dh << " mode " << static_cast<int>(c.mode);
  }
}

TEST(FitRect, CenterCropsOnlyTheAxisThatIsTooLarge) {
  const Placement p = fit_rect(100, 100, 101, 99, FitMode::center);
  EXPECT_EQ(p.x, 0);  // (101 - 100) / 2 drops the remainder
  EXPECT_EQ(p.width, 100);
  EXPECT_EQ(p.src_left, 0.0f);
  EXPECT_EQ(p.src_right, 1.0f);
  EXPECT_EQ(p.y, 0);
  EXPECT_EQ(p.height, 99);
  EXPECT_NEAR(p.src_top, 0.005f, 1e-7);  // (1 - f32(0.99)) / 2 in f32
  EXPECT_NEAR(p.src_bottom, 0.995f, 1e-7);
}

TEST(FitRect, ZeroSizeGivesFullSourceAndDestination) {
  for (FitMode m : {FitMode::cover, FitMode::contain, FitMode::stretch, FitMode::center}) {
    EXPECT_EQ(fit_rect(0, 1080, 1920, 1080, m), P(0, 0, 1, 1, 0, 0, 1920, 1080));
    EXPECT_EQ(fit_rect(1920, 0, 1920, 1080, m), P(0, 0, 1, 1, 0, 0, 1920, 1080));
    EXPECT_EQ(fit_rect(1920, 1080, 0, 1080, m), P(0, 0, 1, 1, 0, 0, 0, 1080));
    EXPECT_EQ(fit_rect(1920, 1080, 1920, 0, m), P(0, 0, 1, 1, 0, 0, 1920, 0));
  }
}

TEST(ClipFitRect, SharesOfASpannedPicture) {
  constexpr std::int32_t imin = std::numeric_limits<std::int32_t>::min();
  constexpr std::int32_t imax = std::numeric_limits<std::int32_t>::max();
  constexpr std::uint32_t umax = std::numeric_limits<std::uint32_t>::max();
  struct Case {
    const char* what;
    std::uint32_t sw, sh, aw, ah;
    std::int32_t rx, ry;
    std::uint32_t rw, rh;
    FitMode mode;
    std::optional<Placement> want;
  };
  const Case cases[] = {
      // Two 1920x1080 monitors side by side; a 16:9 picture contained in the
      // 3840x1080 box is 1920 wide and starts at x 960.
      {"left monitor", 1920, 1080, 3840, 1080, 0, 0, 1920, 1080, FitMode::contain, P(0, 0, 0.5f, 1, 960, 0, 960, 1080)},
      {"right monitor", 1920, 1080, 3840, 1080, 1920, 0, 1920, 1080, FitMode::contain,
       P(0.5f, 0, 1, 1, 0, 0, 960, 1080)},
      // Picture contained in 3000x1000 sits at 1000..2000.
      {"partly covered, right half", 1000, 1000, 3000, 1000, 1500, 0, 1000, 1000, FitMode::contain,
       P(0.5f, 0, 1, 1, 0, 0, 500, 1000)},
      {"partly covered, left half", 1000, 1000, 3000, 1000, 500, 0, 1000, 1000, FitMode::contain,
       P(0, 0, 0.5f, 1, 500, 0, 500, 1000)},
      {"on the letterbox bar", 1000, 1000, 3000, 1000, 0, 0, 1000, 1000, FitMode::contain, std::nullopt},
      {"empty region", 1920, 1080, 3840, 1080, 0, 0, 0, 1080, FitMode::cover, std::nullopt},
      {"empty area", 1920, 1080, 0, 1080, 0, 0, 1920, 1080, FitMode::cover, std::nullopt},
      // Regions at the edges of i32 neither overflow nor wrap.
      {"region past i32 max", 10, 10, 10, 10, imax, 0, umax, 10, FitMode::stretch, std::nullopt},
      {"region from i32 min", 10, 10, 10, 10, imin, imin, umax, umax, FitMode::stretch,
       P(0, 0, 1, 1, imax, imax, 10, 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clip_fit_rect(c.sw, c.sh, c.aw, c.ah, c.rx, c.ry, c.rw, c.rh, c.mode), c.want) << c.what;
  }
}

TEST(ClipFitRect, NarrowsACroppedSource) {
  // Cover over the same box crops the source vertically; each monitor gets
  // half of it horizontally.
  const auto cl = clip_fit_rect(1920, 1080, 3840, 1080, 0, 0, 1920, 1080, FitMode::cover);
  ASSERT_TRUE(cl);
  EXPECT_EQ(cl->src_left, 0.0f);
  EXPECT_FLOAT_EQ(cl->src_top, 0.25f);
  EXPECT_FLOAT_EQ(cl->src_right, 0.5f);
  EXPECT_FLOAT_EQ(cl->src_bottom, 0.75f);
  EXPECT_EQ(cl->width, 1920);
}

}  // namespace
}  // namespace kr::core
