#pragma once
#include <string_view>

#include "kr/core/platform/fatal_errors.hpp"

namespace kr::app {

// The installed crash hook of a role. The hook that was in force before it
// (by default the runtime's own reporter) runs after the report is written.
struct CrashHook {
  const char* role;  // "ui", "screensaver" or "engine"
};

// Installs the process-wide crash hook for `role`, which must be static text.
// Called once per process, first thing in the role.
void install_crash_hook(const char* role);

// The hook body: writes one report into the data folder's crashes folder and
// keeps the 20 report files whose names sort last. Never fails towards its
// caller; safe inside a signal handler.
void write_crash_report(const CrashHook& hook, const kr::core::platform::FatalError& failure);

// The same report for a failure caught at a thread entry (a task body that
// threw), under the installed hook's role ("ui" when none is installed).
// Serialised; not for signal handlers.
void report_caught_failure(const char* message, const char* thread);

}  // namespace kr::app
