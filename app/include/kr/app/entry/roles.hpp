#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/error.hpp"

namespace kr::app {

enum class Role { Preview, Screensaver, Engine, Ui };

// Lower-cases a command-line argument with the full Unicode rules; bytes
// that are not UTF-8 stay as they are (they match no switch).
std::string lowercase_argument(std::string_view argument);

// Picks the role from the whole argument list (the program path included):
// the preview switch anywhere wins, then a screensaver switch, then an
// engine switch; anything else is the UI.
Role role_for_arguments(const std::vector<std::string>& arguments);

// What a role runs; replaced by fakes in tests.
struct RoleEntries {
  void (*install_crash_hook)(const char* role);
  int (*run_ui)(bool screensaver);
  kr::core::Result<void> (*run_engine)();
};
RoleEntries default_role_entries();

int choose_role(const std::vector<std::string>& arguments, const RoleEntries& entries);

// The process entry: picks the role from the command line and runs it.
// Returns the process exit code.
int choose_role(int argc, char** argv);

}  // namespace kr::app
