/*
 * Runs the folder, temporary name and file writing functions against real files below a scratch
 * home. Where a failure is needed, a FaultFiles object is armed with a hook for one file
 * operation: a hook that returns an Error makes the step fail, one that returns nullopt lets the
 * real step run. The object is not passed to the code under test; it acts by being alive, so it is
 * declared after the files a test prepares and before the call it disturbs. Results are read back
 * from disk, mostly as one string of names, so a leftover file shows up as well as a missing one.
 */
#include "kr/core/store/data_dirs.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "support/fault_files.hpp"
#include "support/scratch.hpp"

namespace kr::core {
namespace {

namespace fs = std::filesystem;
using test::FaultFiles;
using test::list_names;
using test::read_text;
using test::ScratchHome;
using test::write_text;

// The counter value in a temporary name made for `target`.
std::uint64_t counter_in(const fs::path& temp, const fs::path& target) {
  // The name is the target, the process id, the counter and ".tmp". For target /x/config.json in
  // process 812, "/x/config.json.812.7.tmp" gives 7; the 4 taken off the length is that of ".tmp".
  const std::string prefix = fmt::format("{}.{}.", target.string(), ::getpid());
  const std::string s = temp.string();
  EXPECT_TRUE(s.starts_with(prefix)) << s;
  EXPECT_TRUE(s.ends_with(".tmp")) << s;
  return std::stoull(s.substr(prefix.size(), s.size() - prefix.size() - 4));
}

TEST(DataDirs, FoldersFollowXdgDataHome) {
  ScratchHome home;
  EXPECT_EQ(data_dir(), home.data());
  EXPECT_EQ(logs_dir(), home.data() / "logs");
  EXPECT_EQ(crashes_dir(), home.data() / "crashes");
  ASSERT_TRUE(ensure_data_dirs());
  EXPECT_EQ(list_names(home.data()), "crashes logs packages thumbs variants");
}

TEST(DataDirs, EnsureDataDirsStopsAtFirstError) {
  ScratchHome home;
  // A plain file under the name of a needed folder makes that one step fail. That thumbs exists
  // afterwards and variants does not pins the order: thumbs before packages, variants after it.
  write_text(home.data() / "packages", "a file where a folder belongs");
  ASSERT_FALSE(ensure_data_dirs());
  EXPECT_TRUE(fs::is_directory(home.data() / "thumbs"));
  EXPECT_FALSE(fs::exists(home.data() / "variants"));
}

TEST(TempNames, ShareOneCounterAcrossTargets) {
  const fs::path a = "/x/config.json";
  const fs::path b = "/y/other.bin";
  const auto first = counter_in(temp_path_for(a), a);
  // Each call to temp_path_for uses up a number, whatever its target, so the exact steps hold only
  // while nothing else in this process makes a name in between.
  EXPECT_EQ(counter_in(temp_path_for(b), b), first + 1);
  EXPECT_EQ(counter_in(temp_path_for(a), a), first + 2);
  EXPECT_EQ(temp_path_for(a).parent_path(), a.parent_path());
}

// When this program is started again by the test below, it makes its first
// temporary name before anything else can, prints it and ends.
constexpr const char* kFirstNameProbe = "KR_FIRST_TEMP_NAME_PROBE";
// Runs as a static initializer, before main and so before a test can take a number. _Exit skips
// the flushing of stdio buffers, hence the fflush; without it the parent could read an empty pipe.
[[maybe_unused]] const bool g_first_name_probe = [] {
  if (std::getenv(kFirstNameProbe) == nullptr) return false;
  std::printf("%s\n%d\n", temp_path_for("config.json").c_str(), static_cast<int>(::getpid()));
  std::fflush(stdout);
  std::_Exit(0);
}();

TEST(TempNames, FirstNameOfAProcessCarriesOne) {
  // A fresh process of its own: one forked from here would inherit the
  // counter as the tests before this one left it.
  const auto probe = kr::testing::run_program({fs::canonical("/proc/self/exe").string()}, {{kFirstNameProbe, "1"}});
  ASSERT_EQ(probe.exit_code, 0) << probe.err;
  const std::size_t end = probe.out.find('\n');
  ASSERT_NE(end, std::string::npos) << probe.out;
  // Takes what lies between the two newlines. For "config.json.812.1.tmp\n812\n" end is 21 and the
  // size 26, so 3 characters are kept. The id has to come from the output, because the child's
  // differs from that of this process.
  const std::string pid = probe.out.substr(end + 1, probe.out.size() - end - 2);
  EXPECT_EQ(probe.out.substr(0, end), fmt::format("config.json.{}.1.tmp", pid));
}

TEST(WriteFileAtomic, CreatesFolderReplacesTargetLeavesNothingElse) {
  ScratchHome home;
  const fs::path target = home.root() / "a" / "b" / "file.txt";
  ASSERT_TRUE(write_file_atomic(target, "first"));
  // The length is given because the text holds a zero byte: six letters, the zero and the x make
  // 8. Built from the bare literal, the string would end at "second".
  ASSERT_TRUE(write_file_atomic(target, std::string("second\0x", 8)));
  EXPECT_EQ(read_text(target), std::string("second\0x", 8));
  EXPECT_EQ(list_names(target.parent_path()), "file.txt");
  ASSERT_TRUE(write_file_atomic(target, ""));
  EXPECT_EQ(read_text(target), "");
}

TEST(WriteFileAtomic, OwnerOnlyFilesAreNeverReadableByOthers) {
  ScratchHome home;
  const fs::path target = home.root() / "secret";
  ASSERT_TRUE(write_file_atomic(target, "shared"));
  fs::permissions(target, fs::perms::all);  // an old file anyone could read
  ASSERT_TRUE(write_file_atomic(target, "private", platform::FileAccess::owner_only));
  EXPECT_EQ(read_text(target), "private");
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST(WriteFileAtomic, FolderThatCannotBeCreatedFailsBeforeAnyTempFile) {
  ScratchHome home;
  // A file where the path needs a folder, so creating "blocker/sub" must fail. The hook only
  // counts and lets the creation go on; a count of 0 shows the folder is dealt with first.
  write_text(home.root() / "blocker", "x");
  FaultFiles io;
  int creates = 0;
  io.on_create_new = [&](const fs::path&) -> std::optional<Error> {
    ++creates;
    return std::nullopt;
  };
  EXPECT_FALSE(write_file_atomic(home.root() / "blocker" / "sub" / "f", "x"));
  EXPECT_EQ(creates, 0);
}

TEST(WriteFileAtomic, FailedStepKeepsOldTargetAndRemovesTemp) {
  struct Case {
    const char* step;
    // A plain function pointer is enough since the lambdas capture nothing. Each one arms a single
    // hook, so the steps before it run for real and leave a temporary file to be cleaned up.
    void (*arm)(FaultFiles&);
  };
  const Case cases[] = {
      {"write",
       [](FaultFiles& io) {
         io.on_write = [](const fs::path&) -> std::optional<Error> { return Error("disk full"); };
       }},
      {"flush",
       [](FaultFiles& io) {
         io.on_flush = [](const fs::path&) -> std::optional<Error> { return Error("flush failed"); };
       }},
      {"rename",
       [](FaultFiles& io) { io.on_rename = [](const fs::path&) -> std::optional<Error> { return Error("busy"); }; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    // A new home for each case, so a file left by one step cannot be taken for one left by the
    // next.
    ScratchHome home;
    const fs::path target = home.root() / "t.json";
    write_text(target, "old");
    FaultFiles io;
    c.arm(io);
    auto r = write_file_atomic(target, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(read_text(target), "old");
    EXPECT_EQ(list_names(home.root()), "t.json");
  }
}

TEST(WriteFileAtomic, StaleTempFromACrashedProcessDoesNotFailTheWrite) {
  ScratchHome home;
  const fs::path target = home.root() / "config.json";
  // Asking for a name uses up number n, so the write below will draw n + 1. The stale file is put
  // under exactly that name to force the collision, and the final listing shows that it is gone
  // too.
  const auto next = counter_in(temp_path_for(target), target) + 1;
  write_text(fmt::format("{}.{}.{}.tmp", target.string(), ::getpid(), next), "half a docu");
  ASSERT_TRUE(write_file_atomic(target, "whole"));
  EXPECT_EQ(read_text(target), "whole");
  EXPECT_EQ(list_names(home.root()), "config.json");
}

TEST(AppendWhole, AWriteStoppedPartWayLeavesNoPieceOfTheRecord) {
  ScratchHome home;
  const fs::path log = home.root() / "engine.log";
  const std::string first = "[1] [INFO] [t] 第一条\n";
  ASSERT_TRUE(platform::files().append_whole(log, first));
  // Room for two bytes more: the cut falls inside the first Chinese character.
  const int code = kr::testing::in_child_with_file_size_limit(first.size() + 17, [&] {
    auto r = platform::files().append_whole(log, "[2] [INFO] [t] 第二条\n");
    return r ? 1 : 0;
  });
  EXPECT_EQ(code, 0) << "1: the write that found no room was reported as done";
  ASSERT_TRUE(platform::files().append_whole(log, "[3] [INFO] [t] third\n"));
  // The third record must follow the first directly: bytes left from the stopped write would stand
  // between them.
  EXPECT_EQ(read_text(log), first + "[3] [INFO] [t] third\n");
}

TEST(RenameRetrying, RetriesOnlyAccessDenied) {
  ScratchHome home;
  const fs::path from = home.root() / "from";
  const fs::path to = home.root() / "to";
  {
    SCOPED_TRACE("denied every time: 8 attempts, 7 sleeps of 20 ms");
    write_text(from, "x");
    FaultFiles io;
    int attempts = 0;
    // The comma operator counts the attempt and then returns the denial. As no rename gets
    // through, "from" is still there for the next block.
    io.on_rename = [&](const fs::path&) -> std::optional<Error> { return ++attempts, FaultFiles::denied(); };
    auto r = rename_retrying(from, to);
    ASSERT_FALSE(r);
    EXPECT_TRUE(io.is_access_denied(r.error()));
    EXPECT_EQ(attempts, 8);
    // The parentheses matter: this is seven elements of 20, while braces would make the two
    // elements 7 and 20. There is no sleep after the last attempt, so there is one fewer than the
    // attempts.
    EXPECT_EQ(io.sleeps, std::vector<std::uint32_t>(7, 20));
  }
  {
    SCOPED_TRACE("denied twice, then done");
    FaultFiles io;
    int attempts = 0;
    io.on_rename = [&](const fs::path&) -> std::optional<Error> {
      // Attempts 1 and 2 are denied; the third returns nullopt and so reaches the real rename.
      return ++attempts <= 2 ? std::optional(FaultFiles::denied()) : std::nullopt;
    };
    ASSERT_TRUE(rename_retrying(from, to));
    EXPECT_EQ(io.sleeps.size(), 2u);
    EXPECT_EQ(read_text(to), "x");
  }
  {
    SCOPED_TRACE("missing source: fails at once");
    FaultFiles io;
    auto r = rename_retrying(home.root() / "missing", to);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, std::errc::no_such_file_or_directory);
    EXPECT_TRUE(io.sleeps.empty());
  }
}

TEST(ProbeDirWritable, CreatesTheFolderAndLeavesNoProbe) {
  ScratchHome home;
  const fs::path dir = home.root() / "new" / "folder";
  EXPECT_TRUE(probe_dir_writable(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(list_names(dir), "");
  // Two ways to be unwritable: the path itself is a file, or its parent is one and the folder
  // cannot be made.
  write_text(home.root() / "file", "x");
  EXPECT_FALSE(probe_dir_writable(home.root() / "file"));
  EXPECT_FALSE(probe_dir_writable(home.root() / "file" / "below"));
}

TEST(ProbeDirWritable, ProbeNameAndFolderKeptWhenCreateFails) {
  ScratchHome home;
  FaultFiles io;
  std::string probe;
  // Notes the name before refusing it, as a probe that was never created could not be found on
  // disk.
  io.on_create_new = [&](const fs::path& p) -> std::optional<Error> {
    probe = p.filename().string();
    return FaultFiles::denied();
  };
  const fs::path dir = home.root() / "ro";
  EXPECT_FALSE(probe_dir_writable(dir));
  EXPECT_TRUE(fs::is_directory(dir));
  const std::string prefix = fmt::format(".kr_write_probe_{}_", ::getpid());
  ASSERT_TRUE(probe.starts_with(prefix)) << probe;
  const auto nanos = std::stoull(probe.substr(prefix.size()));
  // The name ends in a count below one second, in steps of 100 ns: 123456700 would pass, 123456789
  // would not.
  EXPECT_EQ(nanos % 100, 0u);
  EXPECT_LT(nanos, 1'000'000'000u);
}

TEST(Paths, StripVerbatimPrefix) {
  // Only the whole four-character prefix at the very start is removed. Without its last backslash,
  // or further inside the path, it stays; a path that is nothing but the prefix becomes empty.
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\?\C:\wall)", R"(C:\wall)"}, {R"(\\?\)", ""}, {R"(\\?)", R"(\\?)"}, {"/home/u/wall", "/home/u/wall"},
      {R"(x\\?\y)", R"(x\\?\y)"},       {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_verbatim_prefix(in), fs::path(out)) << in;
}

TEST(Paths, ExeDirIsTheTestProgramsFolder) { EXPECT_EQ(exe_dir(), fs::canonical("/proc/self/exe").parent_path()); }

TEST(StorageDirs, CreatedInOrderStoppingAtFirstError) {
  ScratchHome home;
  const fs::path dir = home.root() / "store";
  ASSERT_TRUE(ensure_storage_dirs(dir));
  EXPECT_EQ(list_names(dir), "backups exports media packages snapshots studio thumbs variants 内置壁纸");

  const fs::path other = home.root() / "other";
  write_text(other / "exports", "in the way");
  ASSERT_FALSE(ensure_storage_dirs(other));
  // With "exports" blocked by a file, the folders present are those made before it: media,
  // packages, studio and 内置壁纸. Backups, snapshots, thumbs and variants come later in the creation
  // order, though some sort earlier in the listing.
  EXPECT_EQ(list_names(other), "exports media packages studio 内置壁纸");
}

TEST(StorageDirs, DefaultFallsBackToDataFolderWhenProgramFolderIsReadOnly) {
  ScratchHome home;
  const fs::path beside = exe_dir() / "wallpapers";
  FaultFiles io;
  io.on_create_new = [&](const fs::path& p) -> std::optional<Error> {
    // Denies only files directly in the folder beside the program, so the probe in the data folder
    // can succeed.
    if (p.parent_path() == beside) return FaultFiles::denied();
    return std::nullopt;
  };
  const StorageDir d = default_wallpaper_dir();
  EXPECT_EQ(d.dir, home.data() / "wallpapers");
  EXPECT_TRUE(d.fell_back);
  EXPECT_TRUE(fs::is_directory(d.dir));
}

TEST(StorageDirs, DefaultIsBesideTheProgramWhenWritable) {
  ScratchHome home;
  // The folder beside the test program is left in place: tests run in
  // parallel probe it too, and removing it under them makes their probe fail.
  const fs::path beside = exe_dir() / "wallpapers";
  const StorageDir d = default_wallpaper_dir();
  EXPECT_EQ(d.dir, beside);
  EXPECT_FALSE(d.fell_back);
}

TEST(StorageDirs, ConfiguredFolderWhenWritableElseDefault) {
  ScratchHome home;
  const fs::path fallback = default_wallpaper_dir().dir;
  const fs::path mine = home.root() / "my walls";
  // Blank settings count as none, and the ideographic space U+3000 is trimmed like ASCII white
  // space, while the space inside "my walls" stays. The last case lies below a plain file, so it
  // cannot be created and the default is taken.
  const std::pair<std::optional<std::string>, fs::path> cases[] = {
      {std::nullopt, fallback},          {"", fallback},
      {" \t\u3000 ", fallback},          {"  " + mine.string() + "\u3000\n", mine},
      {R"(\\?\)" + mine.string(), mine}, {(home.root() / "file" / "below").string(), fallback},
  };
  // Must be written before the loop: without this file the last path could be created and would be
  // accepted.
  write_text(home.root() / "file", "x");
  for (const auto& [setting, want] : cases) {
    EXPECT_EQ(wallpaper_storage_dir(setting), want) << setting.value_or("(none)");
  }
  EXPECT_TRUE(fs::is_directory(mine));
}

}  // namespace
}  // namespace kr::core
