/*
 * Routes the process's engine log into a temporary folder and reads it back afresh from disk on
 * each query, with the time prefixes stripped.
 */
#include "support/log_capture.hpp"

#include <fstream>
#include <stdexcept>

#include "kr/engine/runtime/log.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::engine::test {

std::vector<std::string> untimed_lines(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::ifstream in(file, std::ios::binary);
  std::string l;
  while (std::getline(in, l)) {
    const auto close = l.find("] ");
    // In "[12] ready" the first non-digit after the bracket is at 3, where "] " starts, so "ready"
    // remains. "[] ready" has no digits and counts as untimed.
    const bool timed = l.size() > 2 && l[0] == '[' && close != std::string::npos && close > 1 &&
                       l.find_first_not_of("0123456789", 1) == close;
    out.push_back(timed ? l.substr(close + 2) : "untimed: " + l);
  }
  return out;
}

LogCapture& LogCapture::instance() {
  static LogCapture capture;
  return capture;
}

LogCapture::LogCapture() {
  // Static, so the folder lasts beyond the constructor, while the logger still writes there.
  static kr::testing::TempDir dir;
  file_ = std::filesystem::path(dir.path()) / "engine.log";
  if (!install_engine_logger(file_)) throw std::logic_error("a logger was installed before the capture");
}

std::size_t LogCapture::count(std::string_view part) const {
  std::size_t n = 0;
  for (const auto& line : lines()) n += line.find(part) != std::string::npos;
  return n;
}

void LogCapture::clear() const { std::ofstream(file_, std::ios::trunc); }

}  // namespace kr::engine::test
