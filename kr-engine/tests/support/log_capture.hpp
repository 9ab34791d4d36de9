#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kr::engine::test {

// The lines of a log file with their "[seconds] " prefix checked and removed
// ("untimed: ..." marks a line without one).
std::vector<std::string> untimed_lines(const std::filesystem::path& file);

// Installs the process's engine logger into a private folder (once per test
// program) so tests can read what the engine logged.
class LogCapture {
 public:
  static LogCapture& instance();
  std::vector<std::string> lines() const { return untimed_lines(file_); }
  const std::filesystem::path& file() const { return file_; }
  // How many lines hold `part`.
  std::size_t count(std::string_view part) const;
  void clear() const;

 private:
  LogCapture();
  std::filesystem::path file_;
};

}  // namespace kr::engine::test
