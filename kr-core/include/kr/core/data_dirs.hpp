#pragma once
#include <filesystem>

#include "kr/core/error.hpp"

namespace kr::core {

// The data folder: `Korvendal` in the user's local application-data folder,
// or in the current folder when that cannot be found. Creates nothing.
std::filesystem::path data_dir();
std::filesystem::path logs_dir();
std::filesystem::path crashes_dir();

// Creates the data folder and its thumbs, packages, variants, logs and
// crashes folders, in that order; stops at the first error.
Result<void> ensure_data_dirs();

}  // namespace kr::core
