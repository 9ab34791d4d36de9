/*
 * Finds the per-user data folder without creating it: the environment is asked first, then the
 * home folder, and the result is empty when neither gives a path.
 */
#include "kr/core/platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace kr::core::platform {

namespace {
std::optional<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // Reached when HOME is unset or relative; the path is copied out of getpwuid's shared storage.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return std::nullopt;
}
}  // namespace

std::optional<std::filesystem::path> local_app_data_dir() {
  // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

}  // namespace kr::core::platform
