/*
 * Builds the program's directory paths under the local application data folder, falling back to
 * the current directory when that is unknown, and creates them.
 */
#include "kr/core/data_dirs.hpp"

#include "kr/core/platform/known_folders.hpp"

namespace kr::core {

namespace fs = std::filesystem;

fs::path data_dir() {
  return platform::local_app_data_dir().value_or(fs::path(".")) / "Korvendal";
}

fs::path logs_dir() { return data_dir() / "logs"; }
fs::path crashes_dir() { return data_dir() / "crashes"; }

Result<void> ensure_data_dirs() {
  const fs::path base = data_dir();
  // The empty entry stands for the base itself; the first failure ends the loop.
  for (const char* sub : {"", "thumbs", "packages", "variants", "logs", "crashes"}) {
    std::error_code ec;
    const fs::path dir = *sub ? base / sub : base;
    fs::create_directories(dir, ec);
    if (ec) return fail(ec);
  }
  return {};
}

}  // namespace kr::core
