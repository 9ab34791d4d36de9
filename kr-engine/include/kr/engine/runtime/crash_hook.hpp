#pragma once
#include "kr/core/platform/fatal_errors.hpp"

namespace kr::engine {

// Makes the engine's hook the process's fatal-error handler, replacing the
// role's hook without chaining to it. Paths are worked out now: after a
// fault nothing may allocate.
void install_engine_panic_hook();

// Writes "engine-crash-{stamp}.log" (time, location, message) into the
// crashes folder, without creating that folder, and logs
// "Engine panic at {}: {}" at Error when a logger is installed.
void engine_panic_hook(const kr::core::platform::FatalError& failure);

}  // namespace kr::engine
