#pragma once
#include <filesystem>

#include "kr/core/model/error.hpp"

namespace kr::app {

// What the desktop session starts at log-in: the program's entry in the
// session's autostart folder, which runs `exe` with "--engine".
std::filesystem::path autostart_entry_path();
kr::core::Result<void> write_autostart_entry(const std::filesystem::path& exe);
// Removing an entry that does not exist succeeds.
kr::core::Result<void> remove_autostart_entry();

}  // namespace kr::app
