/*
 * Drives the engine's panic hook directly with made-up panics, then checks the report files left
 * in the crashes folder and the lines that reached the log. Each test points XDG_DATA_HOME at its
 * own temporary folder before creating the data folders, so the report counts start from zero. The
 * hook is installed after the environment is set and before the first panic. Two small helpers
 * turn the crashes folder into sorted paths and file text for the checks.
 */
#include "kr/engine/runtime/crash_hook.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/chrono.h>

#include "kr/core/store/data_dirs.hpp"
#include "kr/testing/run_program.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;

// The error code overload keeps a missing folder from throwing: the loop then has no entries and
// the result is empty. Directory order is unspecified, hence the sort.
std::vector<fs::path> reports(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(EngineCrashHook, WritesAShortReportPerCrashAndLogsTheFailure) {
  kr::testing::TempDir home;
  ::setenv("XDG_DATA_HOME", std::filesystem::path(home.path()).c_str(), 1);
  ASSERT_TRUE(kr::core::ensure_data_dirs());
  // The capture is one shared instance, so lines from the setup must go before the exact
  // comparison below.
  test::LogCapture::instance().clear();
  install_engine_panic_hook();

  engine_panic_hook({"index out of bounds\nsecond line", "src/engine.cpp:12:7", "main"});
  engine_panic_hook({nullptr, nullptr, "kr-ipc-server"});

  const auto files = reports(kr::core::crashes_dir());
  ASSERT_EQ(files.size(), 2u) << "two crashes in one second keep both reports";
  // "...-2.log" sorts before "....log": tell the reports apart by content.
  std::string first = read_all(files[0]);
  std::string second = read_all(files[1]);
  // If the two calls fall in different seconds, the names sort by time instead; checking the
  // content covers both orders.
  if (first.find("unknown panic payload") != std::string::npos) std::swap(first, second);
  EXPECT_EQ(first.rfind("Korvendal Engine Crash Report\nTime: ", 0), 0u) << first;
  EXPECT_NE(first.find("\nLocation: src/engine.cpp:12:7\nMessage: index out of bounds\nsecond line\n"),
            std::string::npos)
      << first;
  EXPECT_EQ(files[0].filename().string().rfind("engine-crash-", 0), 0u);
  EXPECT_NE(second.find("\nLocation: unknown\nMessage: unknown panic payload\n"), std::string::npos) << second;

  // The report keeps the message's line break, while the log escapes it so that one panic stays
  // one line.
  EXPECT_EQ(test::LogCapture::instance().lines(),
            (std::vector<std::string>{
                "[ERROR] [kr_engine::platform::windows::engine] Engine panic at src/engine.cpp:12:7: index out of "
                "bounds\\nsecond line",
                "[ERROR] [kr_engine::platform::windows::engine] Engine panic at unknown: unknown panic payload"}));

  // Without the crashes folder the report is lost; the log line is still written.
  fs::remove_all(kr::core::crashes_dir());
  test::LogCapture::instance().clear();
  engine_panic_hook({"boom", "a.cpp:1:1", "main"});
  EXPECT_FALSE(fs::exists(kr::core::crashes_dir()));
  EXPECT_EQ(test::LogCapture::instance().lines().size(), 1u);
  ::unsetenv("XDG_DATA_HOME");
}

TEST(EngineCrashHook, ReportTimesAreLocal) {
  kr::testing::TempDir home;
  ::setenv("XDG_DATA_HOME", std::filesystem::path(home.path()).c_str(), 1);
  ::setenv("TZ", "<+0530>-5:30", 1);  // read when the hook is installed
  ASSERT_TRUE(kr::core::ensure_data_dirs());
  install_engine_panic_hook();
  const auto local_stamp = [] {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    // Adding 19800 s and formatting as UTC gives the expected local time without using TZ:
    // 20:00:00 UTC becomes 01:30:00 the next day.
    return fmt::format("{:%Y%m%d-%H%M%S}", fmt::gmtime(now + (5 * 60 + 30) * 60));
  };
  // Stamps on both sides of the call allow for a second boundary passing during it.
  const std::string before = local_stamp();
  engine_panic_hook({"boom", "a.cpp:1:1", "main"});
  const std::string after = local_stamp();

  const auto files = reports(kr::core::crashes_dir());
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().string();
  EXPECT_TRUE(name == "engine-crash-" + before + ".log" || name == "engine-crash-" + after + ".log") << name;
  // The text gives the same local time, with its offset.
  const std::string stamp = name.substr(13, 15);
  const std::string text = read_all(files[0]);
  // A stamp of 20240131-093005 becomes "Time: 2024-01-31T09:30:05".
  const std::string time =
      fmt::format("Time: {}-{}-{}T{}:{}:{}", stamp.substr(0, 4), stamp.substr(4, 2), stamp.substr(6, 2),
                  stamp.substr(9, 2), stamp.substr(11, 2), stamp.substr(13, 2));
  const std::size_t at = text.find(time);
  ASSERT_NE(at, std::string::npos) << text;
  // Cutting at the line's end makes the offset check apply to the Time line alone.
  const std::size_t end = text.find('\n', at);
  EXPECT_TRUE(text.substr(0, end).ends_with("+05:30")) << text;
  ::unsetenv("TZ");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace kr::engine
