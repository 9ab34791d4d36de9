#pragma once

namespace kr::core::platform {

// What a fatal-error handler learns of the failure. The texts are
// NUL-terminated and live in static storage.
struct FatalError {
  const char* message;   // nullptr when the failure carries no text
  const char* location;  // "file:line:column", or nullptr when unknown
  const char* thread;    // the failing thread's name ("main", "unnamed", ...)
};

// Runs on the failing thread, possibly inside a signal handler: it may only
// use what is async-signal-safe (the crash_io functions, no allocation).
using FatalErrorHandler = void (*)(const FatalError&);

// Makes `handler` the process's fatal-error handler (replacing an earlier
// one): it runs for an uncaught exception (std::terminate) and for the fatal
// signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT. When it returns, the
// failure goes on as it would have without it: the previous terminate handler
// runs, or the signal's default action ends the process.
void install_fatal_error_handler(FatalErrorHandler handler);

}  // namespace kr::core::platform
