/*
 * Makes a child program fail on purpose and inspects the report it leaves behind, then checks the
 * time stamps and the log name rule directly. Each crash runs in a process of its own, because the
 * failure ends that process and the test has to survive it. The parent passes a role, a kind of
 * failure and a thread, and hands over a temporary data folder; afterwards it sees just the ending
 * signal and the files. Crashes that share one folder show how reports are told apart and how old
 * ones are cleared away.
 */
#include "kr/app/entry/crash_report.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "kr/core/store/crash_files.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;

// Folder iteration has no fixed order, so the paths are sorted. A missing folder gives an empty
// list, which turns into a failed count in the test instead of an exception.
std::vector<fs::path> reports_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

kr::testing::ProgramResult crash(const kr::testing::TempDir& home, const std::string& role, const std::string& how,
                                 const std::string& where) {
  // The options keep AddressSanitizer from taking over the segmentation fault and abort signals,
  // so that they reach the child's own handling. In a build without the sanitizer the variable has
  // no effect.
  return kr::testing::run_program({kr::testing::bin_path("kr_crash_child"), role, how, where},
                                  {{"XDG_DATA_HOME", home.path()}, {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0"}});
}

TEST(CrashReport, EachKindOfFailureWritesOneReport) {
  struct Case {
    std::string role, how, where;
    int signal;
    std::string thread, message;
  };
  // An uncaught exception ends in std::terminate and so in SIGABRT, yet the report must carry the
  // exception's text and not the signal's. A thrown int has no text and gets the fixed message.
  const std::vector<Case> cases = {
      {"ui", "throw", "main", SIGABRT, "main", "boom: the test asked for it"},
      {"screensaver", "throw-int", "named", SIGABRT, "kr-worker", "non-string panic payload"},
      {"ui", "abort", "unnamed", SIGABRT, "unnamed", "fatal signal SIGABRT (abort)"},
      {"engine", "segv", "named", SIGSEGV, "kr-worker", "fatal signal SIGSEGV (segmentation fault)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how + " on " + c.where);
    // A fresh folder for each row, so the count below belongs to this crash alone.
    kr::testing::TempDir home;
    const auto result = crash(home, c.role, c.how, c.where);
    // Writing the report must not swallow the failure: the process still ends by its original
    // signal.
    EXPECT_EQ(result.signal, c.signal);
    // The data folder is laid out before the report is written.
    for (const char* sub : {"thumbs", "packages", "variants", "logs", "crashes"}) {
      EXPECT_TRUE(fs::is_directory(fs::path(home.path()) / "Korvendal" / sub)) << sub;
    }
    const auto files = reports_in(fs::path(home.path()) / "Korvendal" / "crashes");
    // Exactly one, although a throw passes through both the terminate and the abort stage. Fatal,
    // since files[0] is read next.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_TRUE(std::regex_match(files[0].filename().string(), std::regex(c.role + "-crash-\\d{8}-\\d{6}\\.log")))
        << files[0];
    const std::string text = read_file(files[0]);
    // The pattern must match the whole report. The fraction of a second may be missing or have 3,
    // 6 or 9 digits. Brackets and dots in the message are escaped first, so "(abort)" becomes
    // "\(abort\)" and is matched literally. The backtrace needs at least one non-empty line,
    // followed by an empty one.
    const std::regex layout(
        "Korvendal Crash Report\n"
        "Role: " +
        c.role +
        "\n"
        "Version: 1\\.1\\.13\n"
        "OS: windows \\(x86_64\\)\n"
        "TimeUTC: \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d(\\.(\\d{3}|\\d{6}|\\d{9}))?\\+00:00\n"
        "Thread: " +
        c.thread +
        "\n"
        "Location: unknown\n"
        "Message: " +
        std::regex_replace(c.message, std::regex("[().]"), "\\$&") +
        "\n"
        "\n"
        "Backtrace:\n"
        "(.+\n)+\n");
    EXPECT_TRUE(std::regex_match(text, layout)) << text;
  }
}

TEST(CrashReport, TwoCrashesInOneSecondKeepBothReports) {
  kr::testing::TempDir home;
  crash(home, "ui", "abort", "main");
  crash(home, "ui", "abort", "main");
  // File names carry the time only to the second, so two quick crashes want the same name, and the
  // second must not overwrite the first.
  EXPECT_EQ(reports_in(fs::path(home.path()) / "Korvendal" / "crashes").size(), 2u);
}

TEST(CrashReport, RetentionKeepsTheTwentyNamesThatSortLast) {
  kr::testing::TempDir home;
  const fs::path dir = fs::path(home.path()) / "Korvendal" / "crashes";
  fs::create_directories(dir);
  // Old reports of every role; engine names sort before screensaver and ui.
  std::vector<std::string> old;
  // Gives 24 names, eight per role. The role leads the name, so sorting goes by role first and by
  // date only within a role.
  for (int i = 0; i < 8; ++i) {
    for (const char* role : {"engine", "screensaver", "ui"}) {
      old.push_back(std::string(role) + "-crash-2001010" + std::to_string(i) + "-000000.log");
    }
  }
  for (const auto& name : old) std::ofstream(dir / name) << "old";
  // None of these counts as a log name, so they must neither be deleted nor use up one of the
  // twenty places.
  for (const char* other : {"ui-crash-20000101-000000.LOG", "notes.txt", ".log"}) std::ofstream(dir / other) << "x";

  // The crash itself triggers the clearing. Its report is a ui name with a later date than the old
  // ones, so it sorts last and stays.
  crash(home, "ui", "abort", "main");

  std::set<std::string> left;
  for (const auto& p : reports_in(dir)) left.insert(p.filename().string());
  std::vector<std::string> logs;
  for (const auto& name : left) {
    if (kr::core::is_log_file_name(name)) logs.push_back(name);
  }
  ASSERT_EQ(logs.size(), 20u);
  // 24 old + 1 new: the five that sort first (engine reports) are gone.
  std::sort(old.begin(), old.end());
  // 25 reports less 20 leaves five to delete. After sorting, indexes 0 to 7 are the engine
  // reports, so the five with the earliest engine dates go, while older-dated or equal reports of
  // other roles stay.
  for (std::size_t i = 0; i < old.size(); ++i) EXPECT_EQ(left.count(old[i]), i < 5 ? 0u : 1u) << old[i];
  EXPECT_EQ(left.count("ui-crash-20000101-000000.LOG"), 1u);
  EXPECT_EQ(left.count("notes.txt"), 1u);
  EXPECT_EQ(left.count(".log"), 1u);
}

TEST(CrashFiles, TimeStamps) {
  using kr::core::platform::crash_io::UtcTime;
  struct Case {
    // Seconds since 1970 and nanoseconds within the second.
    UtcTime t;
    std::int32_t offset;  // of the clock that reads it, seconds east of UTC
    const char* stamp;
    const char* rfc3339;
  };
  // The fraction takes the shortest of 3, 6 or 9 digits that loses nothing: 500000000 gives .500
  // and 1 gives .000000001. Second -1 must fall back into 1969. An offset of -1800 moves 29
  // February 2000 to 23:30 on the 28th and has to keep its minus sign although the hours are zero.
  const Case cases[] = {
      {{0, 0}, 0, "19700101-000000", "1970-01-01T00:00:00+00:00"},
      {{1798225200, 500000000}, 0, "20261225-190000", "2026-12-25T19:00:00.500+00:00"},
      {{951782400, 123456000}, 0, "20000229-000000", "2000-02-29T00:00:00.123456+00:00"},
      {{4102444799, 1}, 0, "20991231-235959", "2099-12-31T23:59:59.000000001+00:00"},
      {{-1, 0}, 0, "19691231-235959", "1969-12-31T23:59:59+00:00"},
      {{1798225200, 0}, 8 * 3600, "20261226-030000", "2026-12-26T03:00:00+08:00"},
      {{1798225200, 0}, 5 * 3600 + 1800, "20261226-003000", "2026-12-26T00:30:00+05:30"},
      {{1798225200, 0}, -(9 * 3600 + 30 * 60), "20261225-093000", "2026-12-25T09:30:00-09:30"},
      {{951782400, 0}, -1800, "20000228-233000", "2000-02-28T23:30:00-00:30"},
  };
  for (const auto& c : cases) {
    char a[64], b[64];
    // The text goes into the arrays above, which must outlive both objects. The longest expected
    // text has 35 characters, well within 64.
    kr::core::FixedText stamp(a, sizeof a), rfc(b, sizeof b);
    kr::core::append_file_stamp(stamp, c.t, c.offset);
    kr::core::append_rfc3339(rfc, c.t, c.offset);
    EXPECT_EQ(stamp.view(), c.stamp);
    EXPECT_EQ(rfc.view(), c.rfc3339);
  }
}

TEST(CrashFiles, LogExtensionIsExact) {
  EXPECT_TRUE(kr::core::is_log_file_name("ui-crash-1.log"));
  EXPECT_TRUE(kr::core::is_log_file_name("a.b.log"));
  EXPECT_FALSE(kr::core::is_log_file_name("ui-crash-1.LOG"));
  EXPECT_FALSE(kr::core::is_log_file_name("ui-crash-1.log.txt"));
  // A bare extension has no name in front of it and does not count as a log.
  EXPECT_FALSE(kr::core::is_log_file_name(".log"));
  EXPECT_FALSE(kr::core::is_log_file_name("log"));
}

}  // namespace
}  // namespace kr::app
