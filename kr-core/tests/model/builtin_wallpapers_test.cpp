/*
 * Checks the table of built-in wallpapers and the merge that puts it into a user's config.
 * builtin_wallpapers() is compared by id with one ordered list, and the merge tests take their
 * expected results from that same list. The merge runs on an empty library, on one that already
 * holds some built-in ids, and on one from which a built-in was erased. Together they pin its
 * rule: entries already present stay where and as they are, and missing ones are appended in table
 * order.
 */
#include "kr/core/model/builtin_wallpapers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr/core/model/config.hpp"

namespace kr::core {
namespace {

// Order matters, because the tests index the table by position. Entries 0 to 6 are shaders and 7
// to 9 are scenes, so inserting an id also means revising the `n < 7` split and the numbered spot
// checks.
const std::vector<std::string> kIds = {"builtin-aurora",       "builtin-clouds",        "builtin-rainwindow",
                                       "builtin-nebula",       "builtin-ocean",         "builtin-cybergrid",
                                       "builtin-spectrum",     "builtin-firefly-clock", "builtin-sakura-countdown",
                                       "builtin-minimal-stats"};

std::vector<std::string> ids_of(const std::vector<WallpaperItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.id);
  return out;
}

TEST(BuiltinWallpapers, CommonValuesAndKinds) {
  const auto items = builtin_wallpapers();
  // A mismatch ends the test here, which is what makes the fixed indexes up to items[9] below
  // valid.
  ASSERT_EQ(ids_of(items), kIds);
  for (std::size_t n = 0; n < items.size(); ++n) {
    const WallpaperItem& it = items[n];
    SCOPED_TRACE(it.id);
    EXPECT_EQ(it.path, "");
    EXPECT_EQ(it.width, 3840u);
    EXPECT_EQ(it.height, 2160u);
    EXPECT_FALSE(it.duration_ms.has_value());
    EXPECT_EQ(it.fps, 60.0f);
    EXPECT_EQ(it.added_at, "2026-12-13T00:00:00Z");
    EXPECT_FALSE(it.thumbnail.has_value());
    EXPECT_TRUE(it.builtin);
    EXPECT_TRUE(it.variants.empty());
    EXPECT_EQ(it.adjustments, WallpaperAdjustments{});
    EXPECT_FALSE(it.last_used_at.has_value());
    EXPECT_EQ(it.tags.back(), "内置");
    if (n < 7) {
      EXPECT_EQ(it.kind, WallpaperKind::shader);
      ASSERT_TRUE(it.shader.has_value());
      EXPECT_FALSE(it.scene.has_value());
      EXPECT_FALSE(it.shader->custom_glsl || it.shader->custom_hlsl);
      EXPECT_TRUE(it.shader->audio_reactive && it.shader->mouse_parallax);
      // Drops the eight characters of "builtin-", so "builtin-aurora" must carry the preset
      // "aurora".
      EXPECT_EQ(it.shader->preset, it.id.substr(8));
    } else {
      EXPECT_EQ(it.kind, WallpaperKind::scene);
      EXPECT_EQ(it.codec, "动态场景");
      ASSERT_TRUE(it.scene.has_value());
      EXPECT_FALSE(it.shader.has_value());
      EXPECT_TRUE(it.scene->layers.empty());
      EXPECT_FALSE(it.scene->background_image || it.scene->photo_motion);
      EXPECT_EQ(it.scene->widgets.position, WidgetPosition::center);
      EXPECT_TRUE(it.scene->particles.audio_pulse);
    }
  }
  // Spot checks of the per-item tables.
  EXPECT_EQ(items[6].codec, "音频响应");
  EXPECT_EQ(items[6].shader->intensity, 1.2f);
  EXPECT_EQ(items[0].shader->color_c, "#070e1d");
  const SceneConfig& sakura = *items[8].scene;
  EXPECT_EQ(sakura.particles.kind, ParticleKind::sakura);
  EXPECT_EQ(sakura.particles.count, 95u);
  EXPECT_EQ(sakura.widgets.countdown_title, "新年");
  EXPECT_EQ(sakura.widgets.countdown_date, "2027-01-01");
  EXPECT_TRUE(sakura.widgets.show_countdown && !sakura.widgets.show_spectrum);
  EXPECT_EQ(items[9].scene->widgets.greeting, "");
  EXPECT_TRUE(items[9].scene->widgets.show_system_stats);
  EXPECT_EQ(items[7].scene->parallax_strength, 0.045f);
}

WallpaperItem user_item(std::string id, std::string title = "mine") {
  WallpaperItem item;
  item.id = std::move(id);
  item.title = std::move(title);
  return item;
}

TEST(MergeBuiltinWallpapers, EmptyLibraryGetsAllInOrder) {
  Config c = default_config();
  merge_builtin_wallpapers(c);
  EXPECT_EQ(ids_of(c.wallpapers), kIds);
  EXPECT_EQ(c.wallpapers, builtin_wallpapers());
}

TEST(MergeBuiltinWallpapers, KeepsExistingAndAppendsMissing) {
  Config c;
  WallpaperItem nebula = builtin_wallpapers()[3];
  nebula.title = "renamed";
  nebula.favorite = true;
  // Shares its id with a built-in but differs in kind and title. The merge goes by id alone and
  // must leave it untouched.
  WallpaperItem fake_ocean = user_item("builtin-ocean", "user's ocean");
  fake_ocean.kind = WallpaperKind::image;
  // Ids compare with case, so the upper-case entry does not stand in for builtin-aurora: four
  // entries here plus eight missing ones give twelve.
  c.wallpapers = {user_item("a"), nebula, fake_ocean, user_item("BUILTIN-AURORA")};
  merge_builtin_wallpapers(c);
  std::vector<std::string> want = {"a", "builtin-nebula", "builtin-ocean", "BUILTIN-AURORA"};
  for (const auto& id : kIds)
    if (id != "builtin-nebula" && id != "builtin-ocean") want.push_back(id);
  EXPECT_EQ(ids_of(c.wallpapers), want);
  EXPECT_EQ(c.wallpapers[1], nebula);
  EXPECT_EQ(c.wallpapers[2], fake_ocean);

  // A second merge finds each id present and must change nothing.
  const Config once = c;
  merge_builtin_wallpapers(c);
  EXPECT_EQ(c, once);
}

TEST(MergeBuiltinWallpapers, DeletedBuiltinComesBackAtTheEnd) {
  Config c;
  merge_builtin_wallpapers(c);
  // Takes out builtin-aurora. With "u" pushed after the nine that remain, the merge has one id to
  // add, so aurora ends up last of eleven and "u" just before it.
  c.wallpapers.erase(c.wallpapers.begin());
  c.wallpapers.push_back(user_item("u"));
  merge_builtin_wallpapers(c);
  EXPECT_EQ(c.wallpapers.back(), builtin_wallpapers().front());
  EXPECT_EQ(c.wallpapers[c.wallpapers.size() - 2].id, "u");
}

}  // namespace
}  // namespace kr::core
