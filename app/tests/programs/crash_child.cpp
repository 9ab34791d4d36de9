// Test-only program: installs the crash hook of a role and then fails in the
// way its first argument names.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "kr/app/entry/crash_report.hpp"
#include "kr/core/platform/threads.hpp"

namespace {
[[noreturn]] void fail(const char* how) {
  if (std::strcmp(how, "throw") == 0) throw std::runtime_error("boom: the test asked for it");
  if (std::strcmp(how, "throw-int") == 0) throw 42;
  if (std::strcmp(how, "abort") == 0) std::abort();
  if (std::strcmp(how, "segv") == 0) {
    std::raise(SIGSEGV);
  }
  std::exit(3);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 2;
  kr::core::platform::mark_main_thread();
  kr::app::install_crash_hook(argv[1]);
  const char* how = argv[2];
  const char* where = argv[3];
  if (std::strcmp(where, "main") == 0) fail(how);
  std::thread worker([&] {
    if (std::strcmp(where, "named") == 0) kr::core::platform::set_current_thread_name("kr-worker");
    fail(how);
  });
  worker.join();
  return 0;
}
