/*
 * Tests the engine's log from the text of a single line up to the logger shared by the whole
 * process. The formatting tests call plain functions, while the logger tests write records into a
 * temporary folder and read the file back, mainly through untimed_lines, because the time at the
 * head of a line differs from run to run. The facade test needs a process in which nothing has
 * installed a logger yet.
 */
#include "kr/engine/runtime/log.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "kr/testing/run_program.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

namespace fs = std::filesystem;
using test::untimed_lines;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A record has to stay on one line, so a line feed in the message is written as a backslash and n,
// a carriage return as a backslash and r. An empty message still leaves the space after the
// target.
TEST(EngineLogLine, FormatsTheRecordAndEscapesLineBreaks) {
  EXPECT_EQ(format_log_line(1700000000, LogLevel::Info, log_target::engine, "Korvendal 后台引擎启动 (v3.0.7)"),
            "[1700000000] [INFO] [kr_engine::platform::windows::engine] Korvendal 后台引擎启动 (v3.0.7)\n");
  EXPECT_EQ(format_log_line(0, LogLevel::Warn, "t", "a\nb\r\nc"), "[0] [WARN] [t] a\\nb\\r\\nc\n");
  EXPECT_EQ(format_log_line(5, LogLevel::Error, "t", ""), "[5] [ERROR] [t] \n");
}

TEST(EngineLogLine, QuotesOptionalTextsWithTheirEscapes) {
  // Double quotes, backslashes and control characters are escaped, while Chinese text and the
  // single quote pass as they are. The case with the NUL gives its length of 5, since a string
  // built from the bare literal would end after the x.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "None"},
      {"晨曦", "Some(\"晨曦\")"},
      {"", "Some(\"\")"},
      {R"(say "hi" \ bye)", R"(Some("say \"hi\" \\ bye"))"},
      {"a\nb\tc\rd", R"(Some("a\nb\tc\rd"))"},
      {std::string("x\0y\x1b\x7f", 5), R"(Some("x\0y\u{1b}\u{7f}"))"},
      {"it's", R"(Some("it's"))"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(debug_optional_text(text), expected);
}

TEST(EngineLogger, AppendsOneLinePerRecordAndDropsDebug) {
  kr::testing::TempDir dir;
  // The logs folder does not exist yet, so the logger has to create it.
  EngineLogger logger(std::filesystem::path(dir.path()) / "logs" / "engine.log");
  logger.write_engine_log(LogLevel::Info, log_target::engine, "one");
  logger.write_engine_log(LogLevel::Debug, log_target::engine, "dropped");
  logger.write_engine_log(LogLevel::Trace, log_target::engine, "dropped");
  logger.write_engine_log(LogLevel::Error, log_target::desktop, "two\nlines");
  EXPECT_EQ(untimed_lines(std::filesystem::path(dir.path()) / "logs" / "engine.log"),
            (std::vector<std::string>{"[INFO] [kr_engine::platform::windows::engine] one",
                                      "[ERROR] [kr_engine::platform::windows::desktop] two\\nlines"}));
}

TEST(EngineLogger, RotatesAtFiveMebibytes) {
  struct Case {
    std::uintmax_t size;
    bool rotates;
  };
  // One byte below the limit the record is appended, even though the file then grows past it. At
  // the limit the full file first takes the place of the older one, and the record starts a new
  // file.
  for (const Case c : {Case{engine_log_rotate_bytes - 1, false}, Case{engine_log_rotate_bytes, true}}) {
    kr::testing::TempDir dir;
    const fs::path log = std::filesystem::path(dir.path()) / "engine.log";
    const fs::path older = std::filesystem::path(dir.path()) / "engine.log.1";
    { std::ofstream(older) << "ancient"; }
    { std::ofstream(log, std::ios::binary) << std::string(c.size, 'x'); }
    EngineLogger logger(log);
    logger.write_engine_log(LogLevel::Info, "t", "next");
    if (c.rotates) {
      EXPECT_EQ(fs::file_size(older), c.size);
      EXPECT_EQ(untimed_lines(log), std::vector<std::string>{"[INFO] [t] next"});
    } else {
      EXPECT_EQ(read_all(older), "ancient");
      EXPECT_GT(fs::file_size(log), c.size);
    }
  }
}

TEST(EngineLogger, ConcurrentWritersNeverInterleave) {
  kr::testing::TempDir dir;
  EngineLogger logger(std::filesystem::path(dir.path()) / "engine.log");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 50; ++i) logger.write_engine_log(LogLevel::Info, "t", std::string(200, char('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = untimed_lines(std::filesystem::path(dir.path()) / "engine.log");
  ASSERT_EQ(lines.size(), 200u);
  for (const auto& l : lines) {
    // 11 bytes of level and target plus 200 letters. The last check wants one letter throughout,
    // which fails if the records of two threads mix.
    ASSERT_EQ(l.size(), 211u) << l;
    EXPECT_EQ(l.substr(0, 11), "[INFO] [t] ");
    EXPECT_EQ(l.find_first_not_of(l[11], 11), std::string::npos) << l;
  }
}

TEST(EngineLogger, FullDiskDropsTheWholeRecord) {
  kr::testing::TempDir dir;
  const fs::path log = std::filesystem::path(dir.path()) / "engine.log";
  EngineLogger logger(log);
  logger.write_engine_log(LogLevel::Info, "t", "启动");
  const std::uintmax_t before = fs::file_size(log);
  // The disk fills two bytes into the record's first Chinese character.
  const std::size_t head = std::string("[1700000000] [WARN] [t] ").size();
  // The prefix is 24 bytes, so the limit lets 26 bytes of the new record through and cuts 磁, three
  // bytes in UTF-8, after its second. None of them may stay in the file, or the next record would
  // continue the broken line.
  EXPECT_EQ(kr::testing::in_child_with_file_size_limit(before + head + 2,
                                                       [&] {
                                                         logger.write_engine_log(LogLevel::Warn, "t", "磁盘已满");
                                                         return 0;
                                                       }),
            0);
  logger.write_engine_log(LogLevel::Info, "t", "恢复");
  EXPECT_EQ(untimed_lines(log), (std::vector<std::string>{"[INFO] [t] 启动", "[INFO] [t] 恢复"}));
}

TEST(EngineLogger, UnwritableFolderDropsRecordsQuietly) {
  kr::testing::TempDir dir;
  { std::ofstream(std::filesystem::path(dir.path()) / "file") << "x"; }
  // A regular file stands where a folder is needed, so neither the folder nor the log can be made;
  // writing has to return without throwing.
  EngineLogger logger(std::filesystem::path(dir.path()) / "file" / "logs" / "engine.log");
  logger.write_engine_log(LogLevel::Info, "t", "lost");
  EXPECT_FALSE(fs::exists(std::filesystem::path(dir.path()) / "file" / "logs"));
}

TEST(EngineLogFacade, InstallsOnceAndWritesThroughTheInstalledLogger) {
  kr::testing::TempDir dir;
  const fs::path first = std::filesystem::path(dir.path()) / "a" / "engine.log";
  log_line(LogLevel::Info, "t", "before any logger");  // must be a no-op
  ASSERT_TRUE(install_engine_logger(first));
  // The second call is refused and leaves no trace: the first path stays in force and folder b is
  // not created.
  EXPECT_FALSE(install_engine_logger(std::filesystem::path(dir.path()) / "b" / "engine.log"));
  EXPECT_EQ(installed_log_file(), first);
  log_info(log_target::ipc_server, "IPC 命令 {} 处理超时", "status");
  EXPECT_EQ(untimed_lines(first),
            std::vector<std::string>{"[INFO] [kr_engine::platform::windows::ipc_server] IPC 命令 status 处理超时"});
  EXPECT_FALSE(fs::exists(std::filesystem::path(dir.path()) / "b"));
}

}  // namespace
}  // namespace kr::engine
