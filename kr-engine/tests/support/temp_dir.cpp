/*
 * Creates a uniquely named directory under the system's temporary path and removes it with its
 * contents on destruction, ignoring removal errors.
 */
#include "support/temp_dir.hpp"

#include <atomic>
#include <random>
#include <string>
#include <system_error>

namespace kr::engine::test {

TempDir::TempDir() {
  // Shared by all instances, so names differ within a process.
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  for (;;) {
    path_ = std::filesystem::temp_directory_path() /
            ("kr-engine-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    std::error_code ec;
    if (std::filesystem::create_directory(path_, ec)) return;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace kr::engine::test
