/*
 * Converts wallpaper items between JSON and memory and answers which wallpaper to show next.
 * Sequential and random picks both work on ids: the caller passes the current id and gets a copy
 * of the chosen one, or nothing for an empty library. Randomness comes in only through the seed,
 * so equal inputs give equal picks.
 */
#include "kr/core/model/library.hpp"

#include <algorithm>

namespace kr::core {

Result<WallpaperKind> wallpaper_kind_from_value(const json::Value& v) { return from_json_value<WallpaperKind>(v); }

Result<std::vector<WallpaperItem>> wallpaper_items_from_value(const json::Value& v) {
  return from_json_value<std::vector<WallpaperItem>>(v);
}

Result<std::string> write_wallpaper_item_json(const WallpaperItem& item) { return to_json_compact(item); }

const WallpaperItem* find_wallpaper(std::span<const WallpaperItem> library, std::string_view id) noexcept {
  auto it = std::ranges::find(library, id, &WallpaperItem::id);
  return it == library.end() ? nullptr : &*it;
}

// Steps through the library in its own order and wraps: after the last item, or when the current
// id is absent or unknown, the first item is returned.
std::optional<std::string> next_wallpaper_id(std::span<const WallpaperItem> library,
                                             std::optional<std::string_view> current) {
  if (library.empty()) return std::nullopt;
  if (current) {
    auto it = std::ranges::find(library, *current, &WallpaperItem::id);
    if (it != library.end() && std::next(it) != library.end()) return std::next(it)->id;
  }
  return library.front().id;
}

// Advances the caller's cursor past every item it looks at, including the one returned, so
// repeated calls walk the library once and no position is offered twice.
std::optional<std::string> next_random_candidate(std::span<const WallpaperItem>& cursor, std::string_view current,
                                                 std::span<const std::string> exclude) {
  while (!cursor.empty()) {
    const WallpaperItem& item = cursor.front();
    cursor = cursor.subspan(1);
    if (item.id != current && std::ranges::find(exclude, item.id) == exclude.end()) return item.id;
  }
  return std::nullopt;
}

std::optional<std::string> random_wallpaper_id(std::span<const WallpaperItem> library,
                                               std::optional<std::string_view> current, std::uint64_t seed) {
  if (library.empty()) return std::nullopt;
  if (library.size() == 1) return library.front().id;
  std::vector<std::string_view> candidates;
  candidates.reserve(library.size());
  for (const WallpaperItem& item : library) {
    if (!current || item.id != *current) candidates.push_back(item.id);
  }
  // Reached when every item carries the current id, which needs duplicate ids; repeating it is
  // preferred to returning nothing.
  if (candidates.empty()) return library.front().id;
  if (candidates.size() == 1) return std::string(candidates.front());
  return std::string(candidates[splitmix64_index(seed, candidates.size())]);
}

std::uint64_t splitmix64(std::uint64_t seed) noexcept {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The remainder keeps the index below count; the zero check avoids a division by zero.
std::size_t splitmix64_index(std::uint64_t seed, std::size_t count) noexcept {
  if (count == 0) return 0;
  return static_cast<std::size_t>(splitmix64(seed) % count);
}

std::filesystem::path choose_media_variant(const WallpaperItem& item, std::uint32_t monitor_width,
                                           std::uint32_t monitor_height, std::uint32_t limit) {
  return choose_media_variant(item.path, item.width, item.height, item.variants, monitor_width, monitor_height, limit);
}

}  // namespace kr::core
