#pragma once
#include <cstdint>
#include <string>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/config.hpp"

// Where the library keeps its files and how much they take.
namespace kr::app {

struct StorageInfo {
  std::string current_dir;
  std::string default_dir;
  std::string exe_dir;
  bool is_custom = false;
  bool fell_back_from_exe_dir = false;
  bool copy_on_import = true;
  std::string builtin_dir;
  std::string media_dir;
  std::string exports_dir;
  std::string snapshots_dir;
  std::string backups_dir;
  std::string studio_dir;
  std::uint64_t file_count = 0;
  std::uint64_t total_bytes = 0;
  std::uint64_t builtin_count = 0;
};

// The report for a configuration: its storage folder (sub-folders created),
// the files below it and the packages in its built-in folder. Never fails.
StorageInfo build_storage_info(const kr::core::Config& config);

// The body of get_wallpaper_storage_info: brings the storage folder into its
// initial state (the built-in packages), stores the built-in items' package
// paths when they changed (merged into a fresh read under the store's
// locks; a failure there is dropped), then reports.
StorageInfo get_wallpaper_storage_info();

}  // namespace kr::app

namespace kr::core::json {

template <>
struct Describe<kr::app::StorageInfo> {
  using T = kr::app::StorageInfo;
  static constexpr std::string_view name = "StorageInfo";
  static constexpr auto fields = std::tuple{
      field("currentDir", &T::current_dir),
      field("defaultDir", &T::default_dir),
      field("exeDir", &T::exe_dir),
      field("isCustom", &T::is_custom),
      field("fellBackFromExeDir", &T::fell_back_from_exe_dir),
      field("copyOnImport", &T::copy_on_import),
      field("builtinDir", &T::builtin_dir),
      field("mediaDir", &T::media_dir),
      field("exportsDir", &T::exports_dir),
      field("snapshotsDir", &T::snapshots_dir),
      field("backupsDir", &T::backups_dir),
      field("studioDir", &T::studio_dir),
      field("fileCount", &T::file_count),
      field("totalBytes", &T::total_bytes),
      field("builtinCount", &T::builtin_count),
  };
};

}  // namespace kr::core::json
