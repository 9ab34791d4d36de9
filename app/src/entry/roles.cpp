/*
 * Picks from the command line what this process runs, starts it and returns its exit code. The
 * overload for argc and argv supplies the real functions, while the other takes them as a table
 * and so works with any set of entries.
 */
#include "kr/app/entry/roles.hpp"

#include <cstdio>

#include "kr/app/entry/crash_report.hpp"
#include "kr/app/ui/ui.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/platform/threads.hpp"
#include "kr/engine/runtime/engine.hpp"

namespace kr::app {

std::string lowercase_argument(std::string_view argument) { return kr::core::to_lower_unicode(argument); }

// Preview wins over screensaver and screensaver over engine, whatever their order: "--engine"
// followed by "/S" gives Screensaver. No match, or an empty list, gives Ui.
Role role_for_arguments(const std::vector<std::string>& arguments) {
  std::vector<std::string> lowered;
  lowered.reserve(arguments.size());
  for (const auto& a : arguments) lowered.push_back(lowercase_argument(a));
  // Each test scans every argument before the next test starts.
  for (const auto& a : lowered) {
    // Matches "/p" alone or with a value after a colon, as in "/p:1234", but not "/preview".
    if (a == "/p" || (a.size() > 2 && a.starts_with("/p:"))) return Role::Preview;
  }
  for (const auto& a : lowered) {
    if (a == "/s" || a == "-s" || a == "--screensaver") return Role::Screensaver;
  }
  for (const auto& a : lowered) {
    if (a == "--engine" || a == "--minimized") return Role::Engine;
  }
  return Role::Ui;
}

int choose_role(const std::vector<std::string>& arguments, const RoleEntries& entries) {
  switch (role_for_arguments(arguments)) {
    // Ends at once with success, before a crash hook is installed or a window opened.
    case Role::Preview:
      return 0;
    case Role::Screensaver:
      entries.install_crash_hook("screensaver");
      return entries.run_ui(true);
    case Role::Engine: {
      entries.install_crash_hook("engine");
      const auto result = entries.run_engine();
      if (!result) {
        std::fprintf(stderr, "Korvendal engine error: %s\n", result.error().message.c_str());
        return 1;
      }
      return 0;
    }
    case Role::Ui:
      entries.install_crash_hook("ui");
      return entries.run_ui(false);
  }
  return 0;
}

RoleEntries default_role_entries() {
  return RoleEntries{install_crash_hook, static_cast<int (*)(bool)>(run_ui), kr::engine::run_engine};
}

int choose_role(int argc, char** argv) {
  kr::core::platform::mark_main_thread();
  std::vector<std::string> arguments(argv, argv + argc);
  return choose_role(arguments, default_role_entries());
}

}  // namespace kr::app
