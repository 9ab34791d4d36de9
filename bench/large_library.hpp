#pragma once
// A data folder of the benchmark's own (XDG_DATA_HOME points at it, removed
// at the end) holding a configuration with a large library.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "kr/core/model/config.hpp"

namespace kr::bench {

class LargeLibraryFolder {
 public:
  explicit LargeLibraryFolder(const char* name, int items = 5000) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    config = kr::core::default_config();
    for (int i = 0; i < items; ++i) {
      kr::core::WallpaperItem item;
      item.id = "item-" + std::to_string(i);
      item.title = "壁纸 " + std::to_string(i);
      item.path = "/home/user/wallpapers/media/" + std::to_string(i) + ".mp4";
      item.width = 3840;
      item.height = 2160;
      item.codec = "h264";
      item.added_at = "2026-01-01T00:00:00+00:00";
      item.tags = {"nature", "4k"};
      config.wallpapers.push_back(item);
    }
  }
  ~LargeLibraryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  LargeLibraryFolder(const LargeLibraryFolder&) = delete;
  LargeLibraryFolder& operator=(const LargeLibraryFolder&) = delete;

  std::filesystem::path root;
  kr::core::Config config;  // not saved yet
};

}  // namespace kr::bench
