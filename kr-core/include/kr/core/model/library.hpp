#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/adjustments.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/model/media.hpp"
#include "kr/core/model/scene.hpp"
#include "kr/core/model/shader_config.hpp"

namespace kr::core {

// Enumerators carry their JSON names.
enum class WallpaperKind : std::uint8_t { video, image, shader, scene, web };

// One library entry. Time stamps are opaque text; ids compare byte for byte.
struct WallpaperItem {
  std::string id;
  std::string title;
  std::filesystem::path path;  // media file, or the page address of a web item
  WallpaperKind kind = WallpaperKind::video;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> codec;
  std::optional<float> fps;
  std::string added_at;
  std::optional<std::filesystem::path> thumbnail;
  std::vector<std::string> tags;
  bool favorite = false;
  bool builtin = false;
  std::vector<MediaVariant> variants;
  std::optional<ShaderConfig> shader;
  std::optional<SceneConfig> scene;
  WallpaperAdjustments adjustments;
  std::optional<std::string> last_used_at;

  friend bool operator==(const WallpaperItem&, const WallpaperItem&) = default;
};

// Readers and writers for command arguments and replies; the file codecs are
// from_json_text / to_json_pretty over Config.
Result<WallpaperKind> wallpaper_kind_from_value(const json::Value& v);
Result<std::vector<WallpaperItem>> wallpaper_items_from_value(const json::Value& v);
Result<std::string> write_wallpaper_item_json(const WallpaperItem& item);  // compact

// The first item with this id, or null.
const WallpaperItem* find_wallpaper(std::span<const WallpaperItem> library, std::string_view id) noexcept;

// The id after `current`, wrapping to the first; the first id when `current`
// is none or unknown; none only for an empty library.
std::optional<std::string> next_wallpaper_id(std::span<const WallpaperItem> library,
                                             std::optional<std::string_view> current);

// The next id from the cursor on that is neither `current` nor excluded; the
// cursor moves past every item examined. None at the end.
std::optional<std::string> next_random_candidate(std::span<const WallpaperItem>& cursor, std::string_view current,
                                                 std::span<const std::string> exclude);

// A seeded random pick among the items whose id is not `current`.
std::optional<std::string> random_wallpaper_id(std::span<const WallpaperItem> library,
                                               std::optional<std::string_view> current, std::uint64_t seed);

// The SplitMix64 output function; the model's one random draw.
std::uint64_t splitmix64(std::uint64_t seed) noexcept;
// splitmix64(seed) mod count; 0 when count is 0.
std::size_t splitmix64_index(std::uint64_t seed, std::size_t count) noexcept;

// choose_media_variant with the item's own path, size and variants.
std::filesystem::path choose_media_variant(const WallpaperItem& item, std::uint32_t monitor_width,
                                           std::uint32_t monitor_height, std::uint32_t limit);

}  // namespace kr::core

namespace kr::core::json {

template <>
struct Describe<WallpaperKind> {
  using E = WallpaperKind;
  static constexpr std::array names{
      enum_name("video", E::video), enum_name("image", E::image), enum_name("shader", E::shader),
      enum_name("scene", E::scene), enum_name("web", E::web),
  };
};

template <>
struct Describe<WallpaperItem> {
  using T = WallpaperItem;
  static constexpr std::string_view name = "WallpaperItem";
  static constexpr auto fields = std::tuple{
      field("id", &T::id),
      field("title", &T::title),
      field("path", &T::path),
      field("kind", &T::kind),
      field("width", &T::width),
      field("height", &T::height),
      field("durationMs", &T::duration_ms),
      field("codec", &T::codec),
      field("fps", &T::fps),
      field("addedAt", &T::added_at),
      field("thumbnail", &T::thumbnail),
      field("tags", &T::tags),
      field("favorite", &T::favorite),
      field("builtin", &T::builtin),
      field("variants", &T::variants),
      field("shader", &T::shader),
      field("scene", &T::scene),
      field("adjustments", &T::adjustments),
      field("lastUsedAt", &T::last_used_at),
  };
};

}  // namespace kr::core::json
