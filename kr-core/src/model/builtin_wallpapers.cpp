/*
 * Builds the wallpapers that ship with the program and adds the absent ones to a configuration.
 * Two tables of literal rows, one for shaders and one for scenes, are turned into items by a
 * builder each, on top of shared fields and the default configuration of their kind. The merge
 * matches by id alone, so the ids must stay distinct and stable.
 */
#include "kr/core/model/builtin_wallpapers.hpp"

#include <string_view>

#include "kr/core/model/config.hpp"

namespace kr::core {

namespace {

// A fixed time makes every call of builtin_wallpapers return the same items.
constexpr std::string_view kAddedAt = "2026-12-13T00:00:00Z";

// Fills what both kinds share. The kind and its shader or scene configuration are left to the
// caller, which must set them.
WallpaperItem common_item(std::string_view id, std::string_view title, std::string_view codec,
                          std::vector<std::string> tags, bool favorite) {
  WallpaperItem item;
  item.id = id;
  item.title = title;
  item.width = 3840;
  item.height = 2160;
  item.codec = std::string(codec);
  item.fps = 60.0f;
  item.added_at = kAddedAt;
  item.tags = std::move(tags);
  item.favorite = favorite;
  item.builtin = true;
  return item;
}

// Rows are filled by position, so the order of these members must match the table: swapping two
// colours here would still compile and change every shader. The views point at string literals,
// which live as long as the program.
struct ShaderRow {
  std::string_view id, title, codec;
  std::vector<std::string> tags;
  bool favorite;
  std::string_view preset, color_a, color_b, color_c;
  float speed, intensity;
};

WallpaperItem shader_item(const ShaderRow& row) {
  WallpaperItem item = common_item(row.id, row.title, row.codec, row.tags, row.favorite);
  item.kind = WallpaperKind::shader;
  // Starting from the defaults gives sensible values to settings that the row does not carry.
  ShaderConfig shader = default_shader_config();
  shader.preset = row.preset;
  shader.color_a = row.color_a;
  shader.color_b = row.color_b;
  shader.color_c = row.color_c;
  shader.speed = row.speed;
  shader.intensity = row.intensity;
  item.shader = std::move(shader);
  return item;
}

// Also filled by position; neighbouring members of the same type, such as the two backgrounds or
// the particle speed and size, can be swapped without an error from the compiler.
struct SceneRow {
  std::string_view id, title;
  std::vector<std::string> tags;
  bool favorite;
  std::string_view background_a, background_b;
  float parallax;
  ParticleKind particle_kind;
  std::uint32_t particle_count;
  float particle_speed, particle_size;
  std::string_view particle_color;
  float particle_wind;
  bool show_spectrum, show_countdown;
  std::string_view countdown_title, countdown_date;
  bool show_system_stats;
  std::string_view greeting;
  float widget_opacity;
};

WallpaperItem scene_item(const SceneRow& row) {
  // The codec field carries a label for a dynamic scene, as there is no video stream to name one
  // for.
  WallpaperItem item = common_item(row.id, row.title, "动态场景", row.tags, row.favorite);
  item.kind = WallpaperKind::scene;
  SceneConfig scene = default_scene_config();
  scene.background_color_a = row.background_a;
  scene.background_color_b = row.background_b;
  scene.parallax_strength = row.parallax;
  scene.particles.kind = row.particle_kind;
  scene.particles.count = row.particle_count;
  scene.particles.speed = row.particle_speed;
  scene.particles.size = row.particle_size;
  scene.particles.color = row.particle_color;
  scene.particles.wind = row.particle_wind;
  // From here on, values not taken from the row are the same for all built-in scenes: audio pulse,
  // clock and date on, media card off, widgets in the centre.
  scene.particles.audio_pulse = true;
  WidgetConfig& w = scene.widgets;
  w.show_clock = true;
  w.clock24h = true;
  w.show_date = true;
  w.show_spectrum = row.show_spectrum;
  w.show_countdown = row.show_countdown;
  w.countdown_title = row.countdown_title;
  w.countdown_date = row.countdown_date;
  w.show_system_stats = row.show_system_stats;
  w.show_media_card = false;
  w.greeting = row.greeting;
  w.position = WidgetPosition::center;
  w.opacity = row.widget_opacity;
  item.scene = std::move(scene);
  return item;
}

}  // namespace

// Returns the shaders first and then the scenes, in table order, which is also the order in which
// the merge appends them.
std::vector<WallpaperItem> builtin_wallpapers() {
  const ShaderRow shaders[] = {
      {"builtin-aurora",
       "极光雪山湖",
       "实时渲染",
       {"极光", "雪山", "写实", "4K", "内置"},
       true,
       "aurora",
       "#34d399",
       "#38bdf8",
       "#070e1d",
       0.9f,
       1.05f},
      {"builtin-clouds",
       "云海晨曦",
       "实时渲染",
       {"云海", "日出", "写实", "4K", "内置"},
       true,
       "clouds",
       "#f59e0b",
       "#60a5fa",
       "#0f172a",
       0.85f,
       1.05f},
      {"builtin-rainwindow",
       "雨夜霓虹窗",
       "实时渲染",
       {"雨滴", "夜景", "写实", "4K", "内置"},
       true,
       "rainwindow",
       "#f59e0b",
       "#38bdf8",
       "#090d1a",
       0.9f,
       1.05f},
      {"builtin-nebula",
       "深空星云",
       "实时渲染",
       {"宇宙", "星云", "内置"},
       false,
       "nebula",
       "#a855f7",
       "#ec4899",
       "#080614",
       0.8f,
       1.0f},
      {"builtin-ocean",
       "深海光影",
       "实时渲染",
       {"海洋", "互动", "内置"},
       false,
       "ocean",
       "#0ea5e9",
       "#22d3ee",
       "#041221",
       0.85f,
       1.0f},
      {"builtin-cybergrid",
       "赛博霓虹",
       "实时渲染",
       {"赛博", "音频律动", "内置"},
       false,
       "cybergrid",
       "#f43f5e",
       "#38bdf8",
       "#0a0718",
       1.0f,
       1.1f},
      {"builtin-spectrum",
       "声波律动",
       "音频响应",
       {"音乐", "频谱", "内置"},
       false,
       "spectrum",
       "#38bdf8",
       "#c084fc",
       "#070b14",
       1.0f,
       1.2f},
  };
  // Empty countdown texts go with a countdown that is switched off.
  const SceneRow scenes[] = {
      {"builtin-firefly-clock",
       "星夜萤火时钟",
       {"时钟", "萤火虫", "场景", "内置"},
       true,
       "#081226",
       "#172d4f",
       0.045f,
       ParticleKind::fireflies,
       110,
       0.85f,
       1.15f,
       "#fde68a",
       0.12f,
       true,
       false,
       "",
       "",
       false,
       "保持热爱，奔赴山海",
       0.94f},
      {"builtin-sakura-countdown",
       "樱吹雪纪念时钟",
       {"樱花", "倒计时", "时钟", "内置"},
       false,
       "#140c1c",
       "#2a173b",
       0.04f,
       ParticleKind::sakura,
       95,
       0.8f,
       1.1f,
       "#fbcfe8",
       0.25f,
       false,
       true,
       "新年",
       "2027-01-01",
       false,
       "愿岁岁常欢愉，万事皆胜意",
       0.95f},
      {"builtin-minimal-stats",
       "极简星尘仪表盘",
       {"极简", "监控", "护眼", "内置"},
       false,
       "#060b14",
       "#101d30",
       0.03f,
       ParticleKind::stars,
       130,
       0.5f,
       0.9f,
       "#bae6fd",
       0.05f,
       true,
       false,
       "",
       "",
       true,
       "",
       0.92f},
  };
  std::vector<WallpaperItem> items;
  items.reserve(std::size(shaders) + std::size(scenes));
  for (const ShaderRow& row : shaders) items.push_back(shader_item(row));
  for (const SceneRow& row : scenes) items.push_back(scene_item(row));
  return items;
}

// Items already in the library are left untouched, even if their other fields differ from the
// table, and absent ones go to the end. A second run therefore adds nothing, while a built-in item
// that was removed comes back.
void merge_builtin_wallpapers(Config& config) {
  // A library can hold a hundred thousand items: the few built-in ids are
  // looked for among them rather than every id indexed.
  std::vector<WallpaperItem> builtins = builtin_wallpapers();
  std::vector<bool> present(builtins.size(), false);
  // Counts ids not yet seen, so the scan can stop early. With 10 built-in items of which the
  // library holds 2, it ends at 8 after a full scan, and 8 items are appended.
  std::size_t missing = builtins.size();
  for (const WallpaperItem& item : config.wallpapers) {
    if (missing == 0) break;
    for (std::size_t i = 0; i < builtins.size(); ++i) {
      // The present test keeps a repeated id in the library from lowering the count twice, which
      // would end the scan too soon.
      if (!present[i] && item.id == builtins[i].id) {
        present[i] = true;
        --missing;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < builtins.size(); ++i) {
    // Moving is fine because each built-in item is visited once and the list is dropped
    // afterwards.
    if (!present[i]) config.wallpapers.push_back(std::move(builtins[i]));
  }
}

}  // namespace kr::core
