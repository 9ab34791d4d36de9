#pragma once
#include <filesystem>
#include <optional>

namespace kr::core::platform {

// The user's local application-data folder (FOLDERID_LocalAppData on Windows,
// $XDG_DATA_HOME or ~/.local/share here); nothing when it cannot be found.
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace kr::core::platform
