/*
 * Tests the functions that pick a wallpaper from the library: lookup by id, the next one in order,
 * a random one, and the media file to use for an item. Random choice takes its seed as an
 * argument, so each seed has one fixed answer that can be traced by hand through
 * splitmix64_index(). next_random_candidate() instead walks the list through a cursor that the
 * caller keeps between calls.
 */
#include "kr/core/model/library.hpp"

#include <gtest/gtest.h>

namespace kr::core {
namespace {

std::vector<WallpaperItem> items(std::initializer_list<const char*> ids) {
  std::vector<WallpaperItem> out;
  for (const char* id : ids) {
    WallpaperItem w;
    w.id = id;
    // Title and id differ, so a function that compared or returned the title would be caught.
    w.title = std::string("title of ") + id;
    out.push_back(w);
  }
  return out;
}

TEST(SplitMix64, DrawExamples) {
  EXPECT_EQ(splitmix64(0), 0xE220A8397B1DCDAFULL);
  // The hash of seed 0 above leaves a remainder of 1 both for 3 and for 2, which gives these two
  // indexes.
  EXPECT_EQ(splitmix64_index(0, 3), 1u);
  EXPECT_EQ(splitmix64_index(0, 2), 1u);
  EXPECT_EQ(splitmix64_index(1, 3), 2u);
  EXPECT_EQ(splitmix64_index(~0ULL, 1), 0u);
  // A count of zero yields 0 and not a division by zero. It is no usable index, so callers have to
  // handle an empty list themselves.
  EXPECT_EQ(splitmix64_index(5, 0), 0u);
}

TEST(FindWallpaper, FirstExactMatch) {
  auto lib = items({"a", "b", "a", "B"});
  lib[2].title = "second a";
  ASSERT_TRUE(find_wallpaper(lib, "a"));
  // Comparing addresses shows that the result points into the library and is the first of the two
  // "a" entries. Such a pointer lasts no longer than the vector's elements stay in place.
  EXPECT_EQ(find_wallpaper(lib, "a"), &lib[0]);
  EXPECT_EQ(find_wallpaper(lib, "B"), &lib[3]);
  EXPECT_EQ(find_wallpaper(lib, "A"), nullptr);
  EXPECT_EQ(find_wallpaper(lib, "a "), nullptr);
  EXPECT_EQ(find_wallpaper({}, "a"), nullptr);
}

TEST(NextWallpaperId, WrapsAndFallsBackToTheFirst) {
  const auto abc = items({"a", "b", "c"});
  using O = std::optional<std::string>;
  EXPECT_EQ(next_wallpaper_id(abc, "b"), O("c"));
  EXPECT_EQ(next_wallpaper_id(abc, "c"), O("a"));
  // An id that is not in the library, or none at all, starts again from the first item.
  EXPECT_EQ(next_wallpaper_id(abc, "x"), O("a"));
  EXPECT_EQ(next_wallpaper_id(abc, std::nullopt), O("a"));
  EXPECT_EQ(next_wallpaper_id({}, "a"), std::nullopt);
  EXPECT_EQ(next_wallpaper_id(items({"a"}), "a"), O("a"));
  // Duplicate ids: the first occurrence decides.
  EXPECT_EQ(next_wallpaper_id(items({"a", "b", "a", "c"}), "a"), O("b"));
}

TEST(RandomWallpaperId, Examples) {
  using O = std::optional<std::string>;
  EXPECT_EQ(random_wallpaper_id({}, std::nullopt, 0), std::nullopt);
  EXPECT_EQ(random_wallpaper_id(items({"a"}), "a", 7), O("a"));
  for (std::uint64_t seed : {0ULL, 1ULL, 2ULL, 99ULL, ~0ULL}) {
    // With "a" current, "b" is the sole candidate, so the seed makes no difference.
    EXPECT_EQ(random_wallpaper_id(items({"a", "b"}), "a", seed), O("b"));
  }
  // With no entry left that differs from the current id, the current one is returned rather than
  // nothing.
  EXPECT_EQ(random_wallpaper_id(items({"a", "a"}), "a", 3), O("a"));
  const auto abc = items({"a", "b", "c"});
  EXPECT_EQ(random_wallpaper_id(abc, std::nullopt, 0), O("b"));
  // Leaving out "a" gives the candidates b and c. Seed 0 draws index 1 of 2, which is "c"; without
  // a current id it drew index 1 of 3, "b".
  EXPECT_EQ(random_wallpaper_id(abc, "a", 0), O("c"));
  EXPECT_EQ(random_wallpaper_id(abc, std::nullopt, 1), O("c"));
  // An empty current id is a current id like any other.
  EXPECT_EQ(random_wallpaper_id(items({"", "b", "c"}), "", 0), O("c"));
}

TEST(NextRandomCandidate, SkipsCurrentAndExcluded) {
  const auto abc = items({"a", "b", "c"});
  // The cursor views abc without owning it, so the vector must outlive it. Each call shortens the
  // view past the items it has looked at.
  std::span<const WallpaperItem> cursor(abc);
  const std::vector<std::string> exclude_b{"b"};
  EXPECT_EQ(next_random_candidate(cursor, "a", exclude_b), std::optional<std::string>("c"));
  // The first call skipped "a" and "b" and consumed "c", so nothing remains until the cursor is
  // set again.
  EXPECT_EQ(next_random_candidate(cursor, "a", exclude_b), std::nullopt);
  EXPECT_TRUE(cursor.empty());

  cursor = abc;
  EXPECT_EQ(next_random_candidate(cursor, "a", {}), std::optional<std::string>("b"));
  EXPECT_EQ(next_random_candidate(cursor, "a", {}), std::optional<std::string>("c"));
  EXPECT_EQ(next_random_candidate(cursor, "a", {}), std::nullopt);

  const auto with_empty = items({"", "x"});
  cursor = with_empty;
  EXPECT_EQ(next_random_candidate(cursor, "", {}), std::optional<std::string>("x"));
}

TEST(ChooseMediaVariantOfItem, UsesTheItemsOwnFields) {
  WallpaperItem w;
  w.path = "/nowhere/own.mp4";
  w.width = 1920;
  w.height = 1080;
  w.variants.push_back({"4K", 3840, 2160, "/nowhere/4k.mp4", std::nullopt});
  // A variant of exactly the requested size is listed, yet the item's own path is the answer. The
  // test creates neither file.
  EXPECT_EQ(choose_media_variant(w, 3840, 2160, video_pixel_limit), "/nowhere/own.mp4");
}

}  // namespace
}  // namespace kr::core
