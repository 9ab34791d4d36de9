/*
 * Reads processor time and context switches of threads from /proc. process_usage() adds up
 * task_usage() over the threads it finds, and own_thread_named() yields a folder to pass to
 * task_usage().
 */
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kr/testing/run_program.hpp"
#include "kr/testing/task_usage.hpp"

namespace kr::testing {

namespace fs = std::filesystem;

namespace {

// Takes the first match, and "nonvoluntary_ctxt_switches:", which contains the same text, comes
// later in the file. A missing key gives 0.
long field_after(const std::string& text, const std::string& key) {
  const auto at = text.find(key);
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + key.size());
}

}  // namespace

Usage task_usage(const fs::path& task) {
  Usage u;
  u.switches = field_after(slurp((task / "status").string()), "voluntary_ctxt_switches:");
  const std::string line = slurp((task / "stat").string());
  // The thread name stands in parentheses and may itself contain spaces or ')', so fields are
  // counted from the last one.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return u;
  std::istringstream rest(line.substr(close + 2));
  std::string f;
  std::vector<std::string> fields;
  while (rest >> f) fields.push_back(f);
  if (fields.size() > 12) {
    // Counting from the state as 0, fields 11 and 12 are user and system time. At 100 ticks a
    // second, 25 ticks are 250 ms.
    const double ticks = std::atof(fields[11].c_str()) + std::atof(fields[12].c_str());
    u.cpu_ms = ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  return u;
}

Usage process_usage(int pid) {
  Usage total;
  std::error_code ec;
  // With the error code, a process that is gone gives zeros instead of an exception.
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    const Usage u = task_usage(t.path());
    total.cpu_ms += u.cpu_ms;
    total.switches += u.switches;
  }
  return total;
}

std::optional<fs::path> own_thread_named(std::string_view name) {
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/self/task", ec)) {
    std::string comm = slurp((t.path() / "comm").string());
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    // The kernel keeps 15 characters of a thread name, so a longer `name` finds nothing.
    if (comm == name) return t.path();
  }
  return std::nullopt;
}

}  // namespace kr::testing
