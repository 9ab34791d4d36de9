#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kr/core/model/error.hpp"

namespace kr::app {

// Runs `program` (a path, or a name looked up on the search path) with
// `args` as its argument vector (no shell reads them), its standard streams
// on the null device, and waits for it to end; its exit code (128 + the
// signal's number when a signal ended it). A program still running after
// `timeout` is killed and the run fails; so does one that cannot start
// (the system's text for why).
kr::core::Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout);

}  // namespace kr::app
