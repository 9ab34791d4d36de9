// Starting programs on the real system: exit codes and deadlines, detached
// starts in a session of their own with none of our descriptors, argument
// vectors and paths handed over whole, failures with the system's text.
#include "kr/core/platform/process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "kr/core/platform/files.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::core::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunAndWait, ExitCodesArgumentVectorsAndTheDeadline) {
  EXPECT_EQ(run_and_wait("true", {}, 10s), 0);
  EXPECT_EQ(run_and_wait("sh", {"-c", "exit 3"}, 10s), 3);
  EXPECT_EQ(run_and_wait("sh", {"-c", "kill -9 $$"}, 10s), 128 + 9);
  const auto missing = run_and_wait("kr-no-such-program", {}, 10s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory");

  // Each argument reaches the program as it is: no shell reads it.
  kr::testing::TempDir dir;
  const fs::path odd = fs::path(dir.path()) / "a; touch b $(touch c)";
  EXPECT_EQ(run_and_wait("touch", {odd.string()}, 10s), 0);
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "b"));
  EXPECT_FALSE(fs::exists("c"));

  // A program that does not end in time is killed, and the run fails then.
  const auto started = std::chrono::steady_clock::now();
  const auto hung = run_and_wait("sleep", {"30"}, 300ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(hung.error().message, "sleep did not end within 300 ms");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

bool wait_for_file(const fs::path& p) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p) && !kr::testing::slurp(p.string()).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(LaunchDetached, StartsAProgramDetachedFromThisProcess) {
  const kr::testing::TempDir dir;
  const fs::path out = fs::path(dir.path()) / "report";
  // A descriptor without close-on-exec, as a library might leave one.
  const fs::path marker = fs::path(dir.path()) / "marker";
  { std::ofstream(marker) << "x"; }
  const int leaked = ::open(marker.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  const std::string script =
      "set -e; p=$$; s=$(cut -d' ' -f6 /proc/$p/stat); pp=$(cut -d' ' -f4 /proc/$p/stat);"
      " fds=$(for f in /proc/$p/fd/*; do readlink $f; done | tr '\\n' ' ');"
      " std=$(readlink /proc/$p/fd/0 /proc/$p/fd/1 /proc/$p/fd/2 | tr '\\n' ' ');"
      " echo \"$p $s $pp|$fds|$std\" > \"$1.tmp\"; mv \"$1.tmp\" \"$1\"";
  auto started = launch_detached("/bin/sh", {"-c", script, "sh", out.string()});
  ::close(leaked);
  ASSERT_TRUE(started) << started.error().message;
  // The intermediate child is already reaped: no child of ours is left.
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  ASSERT_TRUE(wait_for_file(out));
  const std::string report = kr::testing::slurp(out.string());
  std::istringstream ids(report.substr(0, report.find('|')));
  long pid = 0, sid = 0, ppid = 0;
  ids >> pid >> sid >> ppid;
  // A new session whose leader has gone: it can never gain a terminal.
  EXPECT_NE(sid, static_cast<long>(::getsid(0))) << report;
  EXPECT_NE(sid, pid) << report;
  EXPECT_NE(ppid, static_cast<long>(::getpid())) << report;
  const std::string fds = report.substr(report.find('|') + 1, report.rfind('|') - report.find('|') - 1);
  EXPECT_EQ(fds.find("marker"), std::string::npos) << fds;
  EXPECT_EQ(report.substr(report.rfind('|') + 1), "/dev/null /dev/null /dev/null \n");
}

TEST(LaunchDetached, ReportsWhyAProgramCouldNotStart) {
  const kr::testing::TempDir dir;
  const fs::path plain = fs::path(dir.path()) / "not-a-program";
  { std::ofstream(plain) << "text"; }
  const struct {
    fs::path program;
    const char* error;
  } cases[] = {
      {fs::path(dir.path()) / "missing", "No such file or directory"},
      {"korvendal-no-such-program-on-the-path", "No such file or directory"},
      {plain, "Permission denied"},
  };
  for (const auto& c : cases) {
    auto started = launch_detached(c.program, {});
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error().message, c.error);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child left behind";
}

TEST(LaunchDetached, HandsAPathWithSpacesAndShellCharactersOverWhole) {
  const kr::testing::TempDir dir;
  // Split at the space or read by a shell, this path would run something else.
  const fs::path folder = fs::path(dir.path()) / "Program Files";
  fs::create_directories(folder);
  const fs::path program = folder / "korvendal $(touch pwned); touch pwned2";
  const fs::path out = fs::path(dir.path()) / "args";
  {
    std::ofstream script(program);
    script << "#!/bin/sh\nprintf '%s|%s\\n' \"$0\" \"$#\" > \"" << out.string() << ".tmp\"\nmv \"" << out.string()
           << ".tmp\" \"" << out.string() << "\"\n";
  }
  fs::permissions(program, fs::perms::owner_all);
  // A shell would create its files here.
  const fs::path was = fs::current_path();
  fs::current_path(dir.path());
  const auto started = launch_detached(program, {});
  ASSERT_TRUE(started) << started.error().message;
  ASSERT_TRUE(wait_for_file(out));
  EXPECT_EQ(kr::testing::slurp(out.string()), program.string() + "|0\n");
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "pwned"));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "pwned2"));
  fs::current_path(was);
}

TEST(ExecutablePath, IsThisProgram) {
  const auto exe = executable_path();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace kr::core::platform
