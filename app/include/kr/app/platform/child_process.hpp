#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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

struct CapturedRun {
  int exit_code = -1;  // 128 + the signal's number when a signal ended it
  std::string err;     // standard error, at most the bound asked for
};

// Each line of a program's standard output, without its line feed.
using OutputLines = std::function<void(std::string_view line)>;

// Runs `program` (a path, or a name looked up on the search path) with
// `args` as its argument vector (no shell reads them) and standard input on
// the null device, hands its standard output line by line to `on_line` and
// keeps the first `max_err` bytes of its standard error (the rest is read
// and dropped, so the program never blocks on a full pipe). Waits for it to
// end, however long that takes. A program that cannot start fails with the
// system's text for why.
kr::core::Result<CapturedRun> run_capturing(const std::filesystem::path& program, const std::vector<std::string>& args,
                                            const OutputLines& on_line, std::size_t max_err);

}  // namespace kr::app
