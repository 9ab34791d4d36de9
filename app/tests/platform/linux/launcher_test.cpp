// Detached starts on the real system: the started program runs in a session
// of its own, is no child of ours, has its standard streams on /dev/null and
// none of our descriptors; failures carry the system's text.
#include "kr/app/platform/launcher.hpp"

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

#include "kr/testing/run_program.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for_file(const fs::path& p) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (fs::exists(p) && !kr::testing::slurp(p.string()).empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(Launcher, StartsAProgramDetachedFromThisProcess) {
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
  auto launcher = make_launcher();
  auto started = launcher->launch_detached("/bin/sh", {"-c", script, "sh", out.string()});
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

TEST(Launcher, ReportsWhyAProgramCouldNotStart) {
  const kr::testing::TempDir dir;
  const fs::path plain = fs::path(dir.path()) / "not-a-program";
  { std::ofstream(plain) << "text"; }
  auto launcher = make_launcher();
  const struct {
    fs::path program;
    const char* error;
  } cases[] = {
      {fs::path(dir.path()) / "missing", "No such file or directory"},
      {"korvendal-no-such-program-on-the-path", "No such file or directory"},
      {plain, "Permission denied"},
  };
  for (const auto& c : cases) {
    auto started = launcher->launch_detached(c.program, {});
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error().message, c.error);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1) << "no child left behind";
}

TEST(Launcher, KnowsItsOwnExecutable) {
  auto exe = make_launcher()->own_executable();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe"));
}

}  // namespace
}  // namespace kr::app
