#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/error.hpp"

// Starting other programs. Every start hands the program its argument vector
// as it is (no shell reads it); a program given without a folder is looked up
// on the search path. Failures carry the system's text for why.
namespace kr::core::platform {

// Runs `program` with its standard streams on the null device and waits for
// it to end; its exit code (128 + the signal's number when a signal ended
// it). A program still running after `timeout` is killed and the run fails.
kr::core::Result<int> run_and_wait(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   std::chrono::milliseconds timeout);

struct CapturedRun {
  int exit_code = -1;  // 128 + the signal's number when a signal ended it
  std::string err;     // standard error, at most the bound asked for
};

// Each line of a program's standard output, without its line feed.
using OutputLines = std::function<void(std::string_view line)>;

// Runs `program` with standard input on the null device, hands its standard
// output line by line to `on_line` and keeps the first `max_err` bytes of its
// standard error (the rest is read and dropped, so the program never blocks
// on a full pipe). Waits for it to end, however long that takes.
kr::core::Result<CapturedRun> run_capturing(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const OutputLines& on_line, std::size_t max_err);

// Starts `program` detached from this process: its own session, no terminal,
// its standard streams on the null device, none of our descriptors. It is
// not waited for, leaves no child of ours behind and outlives the caller.
kr::core::Result<void> launch_detached(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace kr::core::platform
