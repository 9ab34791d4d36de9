#pragma once
#include "kr/core/model/error.hpp"

namespace kr::engine {

// The engine role's entry: runs the engine until it is told to stop.
// Returns an error text when the engine cannot start.
kr::core::Result<void> run_engine();

}  // namespace kr::engine
