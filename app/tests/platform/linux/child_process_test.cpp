#include "kr/app/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "kr/testing/run_program.hpp"

namespace kr::app {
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

}  // namespace
}  // namespace kr::app
