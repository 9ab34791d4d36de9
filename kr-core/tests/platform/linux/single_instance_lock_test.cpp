// The single-instance lock between real processes, and the runtime folder it
// lives in.
#include "kr/core/platform/single_instance_lock.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kr/testing/run_program.hpp"
#include "support/scratch.hpp"

namespace kr::core::platform {
namespace {

namespace fs = std::filesystem;

using fs::perms;

// symlink_status does not follow a link, so the mode is that of the name itself.
perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions(); }

// try_acquire has three outcomes: an error, an empty holder when the lock is taken, and a filled
// one. Only the empty one gives true here; an error also records a failure. If the lock was free,
// the holder taken here goes out of scope on return.
bool held_by_another(const PrivateFolder& folder, const char* name) {
  auto lock = SingleInstanceLock::try_acquire(folder, name);
  EXPECT_TRUE(lock) << lock.error().message;
  return lock && !*lock;
}

TEST(SingleInstanceLock, OneHolderAtATimeAndADeadHolderNeverBlocksTheNext) {
  kr::testing::TempDir tmp;
  auto folder = PrivateFolder::open(fs::path(tmp.path()) / "run");
  ASSERT_TRUE(folder) << folder.error().message;

  // Another process takes it and is then killed, without a chance to let go.
  int ready[2];
  // The child writes one byte after its attempt, and the parent blocks on reading it, so the
  // checks below cannot run before the child has tried for the lock.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  // The child must not leave this block, or it would run the rest of the test as a second copy.
  // pause keeps it alive with the lock until the SIGKILL.
  if (child == 0) {
    auto lock = SingleInstanceLock::try_acquire(*folder, "x.lock");
    const char ok = lock && *lock ? 'y' : 'n';
    (void)::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1);
  ::close(ready[0]);
  ::close(ready[1]);
  ASSERT_EQ(got, 'y');
  EXPECT_TRUE(held_by_another(*folder, "x.lock"));
  EXPECT_EQ(mode_of(folder->path() / "x.lock"), perms::owner_read | perms::owner_write);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  // waitpid has returned, so the kernel has closed the dead child's descriptors. The file x.lock
  // is still there, which shows that its mere presence does not count as being held.
  auto mine = SingleInstanceLock::try_acquire(*folder, "x.lock");
  ASSERT_TRUE(mine && *mine);
  EXPECT_TRUE(held_by_another(*folder, "x.lock")) << "a second holder in the same process is refused too";
  auto other_name = SingleInstanceLock::try_acquire(*folder, "y.lock");
  EXPECT_TRUE(other_name && *other_name) << "names are independent";
  mine->reset();
  auto again = SingleInstanceLock::try_acquire(*folder, "x.lock");
  EXPECT_TRUE(again && *again) << "released with its holder";
}

TEST(SingleInstanceLock, NothingIsMadeThroughALink) {
  kr::testing::TempDir tmp;
  const fs::path base(tmp.path());
  // A folder anyone may write to, and a file of ours.
  const fs::path open_to_all = base / "open";
  fs::create_directory(open_to_all);
  // Mode 01777, set in a separate step because create_directory is subject to the umask. The same
  // value is expected again after the refusal.
  fs::permissions(open_to_all, perms::all | perms::sticky_bit);
  { std::ofstream(base / "victim") << "keep"; }

  // A link in place of the runtime folder: refused before anything is made.
  fs::create_directory(base / "xdg");
  // The runtime folder is "korvendal" below XDG_RUNTIME_DIR, so the link sits exactly where
  // open_runtime_folder looks.
  fs::create_directory_symlink(open_to_all, base / "xdg" / "korvendal");
  {
    test::ScopedEnv run("XDG_RUNTIME_DIR", (base / "xdg").c_str());
    auto folder = open_runtime_folder();
    ASSERT_FALSE(folder);
    EXPECT_NE(folder.error().message.find("is a link"), std::string::npos) << folder.error().message;
  }
  // Had the link been followed, the target would show a narrowed mode or a new entry.
  EXPECT_EQ(mode_of(open_to_all), perms::all | perms::sticky_bit);
  EXPECT_TRUE(fs::is_empty(open_to_all));

  // A link at the lock's name inside the folder is not written through.
  auto folder = PrivateFolder::open(base / "run");
  ASSERT_TRUE(folder);
  fs::create_symlink(base / "victim", base / "run" / "x.lock");
  EXPECT_FALSE(SingleInstanceLock::try_acquire(*folder, "x.lock"));
  for (const char* bad : {"", "..", "../x.lock"}) EXPECT_FALSE(SingleInstanceLock::try_acquire(*folder, bad)) << bad;
  EXPECT_EQ(kr::testing::slurp((base / "victim").string()), "keep");
}

TEST(RuntimeFolder, SessionRuntimeFolderWhenAbsoluteElseTheDataFolder) {
  test::ScratchHome home;
  // A null runtime stands for an unset variable, as distinct from an empty one. Both fall back to
  // "run" under the data folder, and so does a relative path, which would otherwise depend on the
  // current directory.
  const struct {
    const char* runtime;
    fs::path expected;
  } cases[] = {
      {"/run/user/1000", "/run/user/1000/korvendal"},
      {"relative/run", home.data() / "run"},
      {"", home.data() / "run"},
      {nullptr, home.data() / "run"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.runtime ? c.runtime : "(unset)");
    test::ScopedEnv run("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(runtime_folder_path(), c.expected);
  }
}

}  // namespace
}  // namespace kr::core::platform
