#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kr/core/model/error.hpp"
#include "kr/core/model/library.hpp"

// Wallpaper packages (.krp): a zip archive with one library entry's media,
// preview, variants, scene images and `manifest.json` (written last).
// Entries use fixed options (Deflate level 6, 1980-01-01 00:00, mode 0644,
// no directory entries), so two exports of the same entry are identical.
namespace kr::core {

struct KrpManifestVariant {
  std::string label;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string file;
  std::optional<std::string> codec;

  friend bool operator==(const KrpManifestVariant&, const KrpManifestVariant&) = default;
};

struct KrpManifest {
  std::uint32_t format_version = 1;
  std::string title;
  WallpaperKind kind = WallpaperKind::video;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::uint64_t> duration_ms;
  std::optional<std::string> codec;
  std::optional<float> fps;
  std::vector<std::string> tags;
  std::optional<std::string> entry_file;
  std::optional<std::string> preview_file;
  std::vector<KrpManifestVariant> variants;
  std::optional<ShaderConfig> shader;
  std::optional<SceneConfig> scene;

  friend bool operator==(const KrpManifest&, const KrpManifest&) = default;
};

Result<KrpManifest> read_krp_manifest(std::string_view text);
Result<std::string> write_krp_manifest(const KrpManifest& manifest);

// Writes `item` as a package at `out_path`, creating its folder. The archive
// is assembled in a temporary file beside the target and renamed over it at
// the end, so a failed write leaves an older package at that path intact.
// The item is never changed.
Result<void> write_krp_package(const WallpaperItem& item, const std::filesystem::path& out_path);

// Reading side. The archive is reached through this seam so that tests can
// present entries whose declared sizes no real file could back.
struct PackageEntryInfo {
  std::string name;
  std::uint64_t size = 0;  // uncompressed, as the central directory declares
};

class PackageEntryStream {
 public:
  virtual ~PackageEntryStream() = default;
  // Up to out.size() decompressed bytes; 0 at the end. A corrupt stream or a
  // checksum mismatch at the end is an error (the zip reader's text).
  virtual Result<std::size_t> read(std::span<std::uint8_t> out) = 0;
};

class PackageArchive {
 public:
  virtual ~PackageArchive() = default;
  virtual std::uint64_t entry_count() const = 0;
  virtual Result<PackageEntryInfo> entry(std::uint64_t index) = 0;
  virtual Result<std::unique_ptr<PackageEntryStream>> open_entry(std::uint64_t index) = 0;
};

// Opens a package file: "无法打开壁纸包: {}" or "壁纸包格式无效: {}".
Result<std::unique_ptr<PackageArchive>> open_package_archive(const std::filesystem::path& path);

// Checks and unpacks a package into packages_dir/<new id>, copies its
// preview to thumbs_dir/<id>.png and builds the new library entry. Every
// failure after the extraction folder was made removes that folder.
Result<WallpaperItem> extract_krp_package(const std::filesystem::path& package_path,
                                          const std::filesystem::path& packages_dir,
                                          const std::filesystem::path& thumbs_dir);
Result<WallpaperItem> extract_krp_package(PackageArchive& archive, const std::filesystem::path& packages_dir,
                                          const std::filesystem::path& thumbs_dir);

inline constexpr std::uint64_t kPackageMaxEntries = 200;
inline constexpr std::uint64_t kPackageMaxFileBytes = 512ull << 20;
inline constexpr std::uint64_t kPackageMaxTotalBytes = 1ull << 30;

}  // namespace kr::core
