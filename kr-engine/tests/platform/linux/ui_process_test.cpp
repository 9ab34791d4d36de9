// Starting the UI role: the program's path is handed over whole, never to a shell.
#include "platform/linux/ui_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"

namespace kr::engine::linux_process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(UiProcess, APathWithSpacesAndShellCharactersStartsThatProgramWithNoArguments) {
  kr::testing::TempDir dir;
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

  ChildReaper reaper;
  const auto pid = spawn_detached(program, {});
  ASSERT_TRUE(pid) << pid.error().message;
  reaper.add(*pid);
  ASSERT_TRUE(kr::testing::wait_until([&] { return fs::exists(out); }, 20s));
  EXPECT_EQ(kr::testing::slurp(out.string()), program.string() + "|0\n");
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "pwned"));
  EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "pwned2"));
  // The finished child is collected, not left as a zombie.
  EXPECT_TRUE(kr::testing::wait_until(
      [&] {
        reaper.reap();
        return reaper.pending() == 0;
      },
      20s));

  EXPECT_FALSE(spawn_detached(folder / "missing", {}));
  EXPECT_FALSE(own_executable().empty());
  fs::current_path(was);
}

}  // namespace
}  // namespace kr::engine::linux_process
