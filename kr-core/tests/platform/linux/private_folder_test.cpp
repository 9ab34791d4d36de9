/*
 * Checks on a real file system that PrivateFolder::open yields a folder of mode 0700 and refuses a
 * regular file, a link or another user's folder, and that work inside it acts on the names there,
 * not on what links point at. The plain tests call open on prepared paths. The fixture opens one
 * folder before its tests and afterwards compares a file lying outside it, so a write that went
 * through a link fails a test even if the body's own checks pass.
 */
#include "kr/core/platform/private_folder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "kr/testing/run_program.hpp"

namespace kr::core::platform {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& p) {
  // Zeroed because a failed lstat only records a failure and goes on: the result is then 0, not
  // leftover stack contents.
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  // Drops the file type and keeps the permission, set-id and sticky bits: a folder's 040700
  // becomes 0700.
  return st.st_mode & 07777;
}

std::string read(const fs::path& p) { return kr::testing::slurp(p.string()); }

void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

TEST(PrivateFolder, MadeForThisUserAloneAndNarrowedWhenWider) {
  kr::testing::TempDir tmp;
  const fs::path dir = fs::path(tmp.path()) / "a" / "KorvendalUpdate";
  auto folder = PrivateFolder::open(dir);
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(folder->path(), dir);
  EXPECT_EQ(mode_of(dir), 0700u);

  ::chmod(dir.c_str(), 0777);
  ASSERT_TRUE(PrivateFolder::open(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(PrivateFolder, RefusesWhatOthersCouldHavePutInItsPlace) {
  kr::testing::TempDir tmp;
  const fs::path base(tmp.path());
  fs::create_directory(base / "elsewhere");
  fs::create_directory_symlink(base / "elsewhere", base / "link");
  write(base / "file", "x");
  fs::create_directory(base / "theirs");
  // Giving a folder away needs privilege, so for an ordinary user this is false and the ownership
  // checks are skipped.
  const bool can_give_away = ::chown((base / "theirs").c_str(), 4242, 4242) == 0;

  EXPECT_FALSE(PrivateFolder::open(base / "file"));
  if (can_give_away) {
    const auto theirs = PrivateFolder::open(base / "theirs");
    ASSERT_FALSE(theirs);
    EXPECT_NE(theirs.error().message.find("belongs to another user"), std::string::npos);
    EXPECT_NE(mode_of(base / "theirs"), 0700u);  // not touched
  }
  ::chmod((base / "elsewhere").c_str(), 0755);
  // The target is a folder of this user, so only the link itself can be the ground for the
  // refusal.
  EXPECT_FALSE(PrivateFolder::open(base / "link"));
  EXPECT_EQ(mode_of(base / "elsewhere"), 0755u);  // the link's target is not narrowed
}

// A private folder "f" and, beside it, a file of the user that links placed
// in the folder point at.
class PrivateFolderEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    write(victim, "keep me");
    auto opened = PrivateFolder::open(base / "f");
    ASSERT_TRUE(opened) << opened.error().message;
    // A failed ASSERT in SetUp makes gtest skip the test body, so the tests can use folder without
    // checking that it holds a value.
    folder.emplace(std::move(*opened));
  }
  void TearDown() override { EXPECT_EQ(read(victim), "keep me"); }

  kr::testing::TempDir tmp;
  const fs::path base{tmp.path()};
  const fs::path victim = base / "victim.txt";
  std::optional<PrivateFolder> folder;
};

TEST_F(PrivateFolderEntries, FreshFilesNeverWriteThroughWhatHadTheName) {
  fs::create_symlink(victim, base / "f" / "sym.part");
  // Both names are one inode, so opening this one with truncation would empty the victim, and
  // is_symlink would not tell. The comparison in TearDown does.
  fs::create_hard_link(victim, base / "f" / "hard.part");
  write(base / "f" / "old.part", "old content");

  Files& io = native_files();
  for (const char* name : {"sym.part", "hard.part", "old.part", "new.part"}) {
    auto file = folder->create_fresh_file(name);
    ASSERT_TRUE(file) << name << ": " << file.error().message;
    ASSERT_TRUE(io.write_all(*file, "fresh"));
    ASSERT_TRUE(file->close());
    EXPECT_FALSE(fs::is_symlink(base / "f" / name)) << name;
    EXPECT_EQ(read(base / "f" / name), "fresh") << name;
    EXPECT_EQ(mode_of(base / "f" / name), 0600u) << name;
  }
}

TEST_F(PrivateFolderEntries, RenameReplacesAndRemoveToleratesAbsence) {
  write(base / "f" / "a", "new");
  fs::create_symlink(victim, base / "f" / "b");  // a link at the target name is replaced, not followed
  ASSERT_TRUE(folder->rename("a", "b"));
  EXPECT_FALSE(fs::exists(base / "f" / "a"));
  EXPECT_FALSE(fs::is_symlink(base / "f" / "b"));
  EXPECT_EQ(read(base / "f" / "b"), "new");

  EXPECT_TRUE(folder->remove("b"));
  EXPECT_TRUE(folder->remove("b"));
  EXPECT_FALSE(folder->rename("missing", "c"));
  // An entry name has to be a single component: from "f", "../victim.txt" would reach the victim
  // itself.
  for (const char* bad : {"", ".", "..", "../victim.txt", "sub/x"}) {
    EXPECT_FALSE(folder->remove(bad)) << bad;
    EXPECT_FALSE(folder->create_fresh_file(bad)) << bad;
    EXPECT_FALSE(folder->rename("b", bad)) << bad;
  }
}

}  // namespace
}  // namespace kr::core::platform
