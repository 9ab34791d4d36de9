#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/library.hpp"

// The library health check: entries whose file is gone, and groups of
// entries whose files have the same content, with the entry to keep and the
// bytes the other copies waste. It only reads. Content is compared by a
// cheap key (size and an FNV-1a 64 hash of at most three 256 KiB samples).
namespace kr::app {

struct MissingWallpaper {
  std::string id;
  std::string title;
  std::string path;
};

struct DuplicateGroup {
  std::uint64_t size = 0;
  std::string keep_id;
  std::vector<std::string> ids;  // the kept one first
};

struct LibraryHealthReport {
  std::uint64_t checked = 0;
  std::vector<MissingWallpaper> missing;
  std::vector<DuplicateGroup> duplicates;
  std::uint64_t duplicate_bytes = 0;
};

inline constexpr std::uint64_t kHealthSampleBytes = 256 * 1024;

// Sample start offsets for a file of `size` bytes: 0 alone up to 768 KiB,
// else 0, the middle and the last 256 KiB.
std::vector<std::uint64_t> health_sample_offsets(std::uint64_t size);

// What reading a file's samples took, for those who count.
struct SampleReads {
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;
};

// The fingerprint of a file of `size` bytes; none when it cannot be opened,
// a seek fails or a read fails.
std::optional<std::uint64_t> content_fingerprint(const std::filesystem::path& path, std::uint64_t size,
                                                 SampleReads* reads = nullptr);

LibraryHealthReport check_library_health(std::span<const kr::core::WallpaperItem> library,
                                         SampleReads* reads = nullptr);

}  // namespace kr::app

namespace kr::core::json {

template <>
struct Describe<kr::app::MissingWallpaper> {
  using T = kr::app::MissingWallpaper;
  static constexpr std::string_view name = "MissingWallpaper";
  static constexpr auto fields = std::tuple{field("id", &T::id), field("title", &T::title), field("path", &T::path)};
};
template <>
struct Describe<kr::app::DuplicateGroup> {
  using T = kr::app::DuplicateGroup;
  static constexpr std::string_view name = "DuplicateGroup";
  static constexpr auto fields =
      std::tuple{field("size", &T::size), field("keepId", &T::keep_id), field("ids", &T::ids)};
};
template <>
struct Describe<kr::app::LibraryHealthReport> {
  using T = kr::app::LibraryHealthReport;
  static constexpr std::string_view name = "LibraryHealthReport";
  static constexpr auto fields =
      std::tuple{field("checked", &T::checked), field("missing", &T::missing), field("duplicates", &T::duplicates),
                 field("duplicateBytes", &T::duplicate_bytes)};
};

}  // namespace kr::core::json
