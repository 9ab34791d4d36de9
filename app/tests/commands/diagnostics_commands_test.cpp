// The diagnostics rows on a data folder of the test's own: crash reports,
// links, decoders, ffmpeg found (or not) on a search path the test lays out.
#include "kr/app/commands/diagnostics_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "kr/core/json/json.hpp"
#include "kr/engine/video/decoder_caps.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"
#include "support/fake_services.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using testing::call;

// Notes each request before reporting the scripted error, so a test can see that a request arrived
// even when it failed. While error is empty, both operations succeed.
class RecordingOpener final : public Opener {
 public:
  std::vector<std::string> opened;
  std::vector<fs::path> shown;
  std::optional<std::string> error;
  kr::core::Result<void> open_url(std::string_view url) override {
    opened.emplace_back(url);
    if (error) return kr::core::fail(*error);
    return {};
  }
  kr::core::Result<void> show_in_folder(const fs::path& file) override {
    shown.push_back(file);
    if (error) return kr::core::fail(*error);
    return {};
  }
};

class DiagnosticsCommandsTest : public ::testing::Test {
 protected:
  // The opener is put into the services before the commands are registered with them.
  // XDG_DATA_HOME decides where the crash folder lies.
  void SetUp() override {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    services.opener = opener;
    CommandTable table;
    register_diagnostics_commands(table, services);
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }
  fs::path root() const { return fs::path(dir.path()); }
  fs::path crashes() const { return root() / "data" / "Korvendal" / "crashes"; }
  // Creates the parent folders first, since an output stream would not, and writes in binary so
  // that line endings and invalid bytes reach the file as given.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  kr::testing::TempDir dir;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  CommandServices services;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(DiagnosticsCommandsTest, CrashReportsAreListedNewestFirstWithEightLinePreviewsAndCleared) {
  // No folder yet, then an empty one: [] and 0.
  EXPECT_EQ(call(*dispatcher, "list_crash_logs").payload, "[]");
  // Clearing answers with the number of files removed, and a missing folder counts as zero rather
  // than as an error.
  EXPECT_EQ(call(*dispatcher, "clear_crash_logs").payload, "0");
  fs::create_directories(crashes());
  EXPECT_EQ(call(*dispatcher, "list_crash_logs").payload, "[]");

  std::string report;
  // Twelve lines exceed the eight-line preview, and the carriage returns show whether line endings
  // are kept.
  for (int i = 1; i <= 12; ++i) report += "line " + std::to_string(i) + "\r\n";
  write(crashes() / "ui-crash-20260101-100000.log", report);
  write(crashes() / "ui-crash-20260102-100000.log", "a\nb\nc\n");
  write(crashes() / "engine-crash-20260103-100000.log", "bad \xff bytes\n");
  write(crashes() / "notes.txt", "x");
  // The suffix is matched with its letter case, so this file is neither listed nor cleared.
  write(crashes() / "upper.LOG", "x");

  const auto listed = json::parse(call(*dispatcher, "list_crash_logs").payload);
  ASSERT_TRUE(listed && listed->if_array());
  const auto& entries = *listed->if_array();
  ASSERT_EQ(entries.size(), 3u);
  // The order follows the names downwards, not the dates: "ui-" sorts after "engine-", so the
  // engine report comes last although its date is the latest. The long preview ends in a carriage
  // return because the line feed after the eighth line is cut off, while a file short enough to
  // fit keeps its final line feed.
  const std::vector<std::pair<std::string, std::string>> expected{
      {"ui-crash-20260102-100000.log", "a\nb\nc\n"},  // a three-line file with its final line feed
      {"ui-crash-20260101-100000.log",
       "line 1\r\nline 2\r\nline 3\r\nline 4\r\nline 5\r\nline 6\r\nline 7\r\nline 8\r"},
      {"engine-crash-20260103-100000.log", ""},  // not UTF-8
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(*entries[i].find("fileName")->if_string(), expected[i].first);
    EXPECT_EQ(*entries[i].find("preview")->if_string(), expected[i].second) << expected[i].first;
    EXPECT_EQ(*entries[i].find("path")->if_string(), (crashes() / expected[i].first).string());
    // The size is that of the whole file, not of the preview, so the report with an empty preview
    // still has one.
    EXPECT_EQ(*entries[i].find("sizeBytes")->as_u64(), fs::file_size(crashes() / expected[i].first));
  }
  EXPECT_EQ(json::write_compact(entries[1]).substr(0, 12), R"({"fileName":)") << "declared key order";

  // Three of the five files are removed, the same ones that were listed.
  EXPECT_EQ(call(*dispatcher, "clear_crash_logs").payload, "3");
  EXPECT_TRUE(fs::exists(crashes() / "notes.txt"));
  EXPECT_TRUE(fs::exists(crashes() / "upper.LOG"));
  EXPECT_EQ(call(*dispatcher, "clear_crash_logs").payload, "0");
}

TEST_F(DiagnosticsCommandsTest, OnlyWebAndMailLinksReachTheOpener) {
  struct Case {
    const char* url;
    bool opened;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/a?b=c", true, true},
      {"HTTP://example.com", true, true},
      {"mailto:someone@example.com", true, true},
      {"ms-windows-store://pdp/?productid=9NMZLZ57R3T7", false, true},  // no store here: nothing happens
      {"file:///etc/passwd", false, false},
      {"javascript:alert(1)", false, false},
      {"tel:123", false, false},
      {"/usr/bin/xterm", false, false},
      {"--help", false, false},
      {"https://", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // One opener serves all cases, so the previous case's link has to go before the check whether
    // this one arrived.
    opener->opened.clear();
    const auto answer =
        call(*dispatcher, "open_external_url", json::write_compact(json::Value(json::Object{{"url", c.url}})));
    EXPECT_EQ(answer.ok, c.ok) << c.url << ": " << answer.payload;
    EXPECT_EQ(!opener->opened.empty(), c.opened) << c.url;
    if (!c.ok) {
      EXPECT_EQ(answer.payload, "无法打开链接: 只能打开 http、https 或 mailto 链接") << c.url;
    }
  }
  // The link itself is acceptable here, so the text after the prefix comes from the opener instead
  // of the fixed message.
  opener->error = "no handler";
  EXPECT_EQ(call(*dispatcher, "open_external_url", R"({"url":"https://example.com"})").payload,
            "无法打开链接: no handler");

  // reveal_in_folder hands the file over; the opener's failure is the error.
  EXPECT_EQ(call(*dispatcher, "reveal_in_folder", R"({"path":"/tmp/a b/c.mp4"})").payload,
            "无法打开文件夹: no handler");
  opener->error.reset();
  EXPECT_TRUE(call(*dispatcher, "reveal_in_folder", R"({"path":"/tmp/a b/c.mp4"})").ok);
  // The path arrives whole, with its space.
  EXPECT_EQ(opener->shown.back(), fs::path("/tmp/a b/c.mp4"));
}

TEST_F(DiagnosticsCommandsTest, SmallRowsAnswerWhatTheyMust) {
  const auto gnome = call(*dispatcher, "install_gnome_extension");
  EXPECT_FALSE(gnome.ok);
  EXPECT_EQ(gnome.payload, "仅 Linux GNOME 桌面需要安装扩展");
  EXPECT_EQ(call(*dispatcher, "get_wallpaper_surface", R"({"monitorId":"x"})").payload, "null");
  // The answer for a monitor is null, but leaving out monitorId is still an argument error.
  EXPECT_FALSE(call(*dispatcher, "get_wallpaper_surface", "{}").ok);

  // Two samples: whole percentages; the first sample of the process is 0 CPU.
  for (int i = 0; i < 2; ++i) {
    const auto stats = json::parse(call(*dispatcher, "system_stats").payload);
    ASSERT_TRUE(stats);
    const auto text = json::write_compact(*stats);
    // Position 0 means the text starts with cpuPercent, which fixes the first key.
    EXPECT_EQ(text.find(R"({"cpuPercent":)"), 0u) << text;
    EXPECT_LE(*stats->find("cpuPercent")->as_u64(), 100u);
    EXPECT_GT(*stats->find("memPercent")->as_u64(), 0u);
    EXPECT_LE(*stats->find("memPercent")->as_u64(), 100u);
  }
}

TEST_F(DiagnosticsCommandsTest, FfmpegIsCheckedByItsExitCodeOnTheSearchPath) {
  const fs::path bin = root() / "bin";
  fs::create_directories(bin);
  // Copied into a string before the variable changes, because the pointer from getenv need not
  // stay valid after setenv.
  const std::string saved_path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // The search path now holds nothing but the test's folder, so an ffmpeg installed on the machine
  // cannot affect the answers.
  setenv("PATH", bin.c_str(), 1);
  EXPECT_EQ(call(*dispatcher, "check_ffmpeg").payload, "false") << "none on the path";
  for (const auto& [exit_code, answer] : {std::pair{"0", "true"}, std::pair{"1", "false"}}) {
    // The script exits with 9 unless its first argument is -version, so the answer "true" also
    // shows that the command passed it. It needs nothing from the shortened path, since its
    // interpreter is named in full and the rest is built into the shell.
    write(bin / "ffmpeg",
          std::string("#!/bin/sh\n[ \"$1\" = -version ] || exit 9\necho banner\nexit ") + exit_code + "\n");
    // A newly written file is not executable, and without this the script could not be started.
    fs::permissions(bin / "ffmpeg", fs::perms::owner_all);
    EXPECT_EQ(call(*dispatcher, "check_ffmpeg").payload, answer) << exit_code;
  }
  // The environment belongs to the whole process and would carry over to later tests. The checks
  // above are all non-fatal, so this line is reached even when one fails.
  setenv("PATH", saved_path.c_str(), 1);
}

class FakeDecoders final : public kr::engine::DecoderRegistry {
 public:
  std::map<std::pair<kr::engine::VideoCodec, bool>, unsigned> counts;
  unsigned count_video_decoders(kr::engine::VideoCodec codec, bool hardware) override {
    // Indexing the map creates a zero for a pair that was not set, so codecs a test does not
    // mention have no decoder.
    return counts[{codec, hardware}];
  }
};

TEST(DecoderCaps, StatusesFollowTheCountsInTheFixedOrder) {
  using kr::engine::VideoCodec;
  FakeDecoders fake;
  fake.counts[{VideoCodec::h264, true}] = 1;
  fake.counts[{VideoCodec::h264, false}] = 2;
  fake.counts[{VideoCodec::hevc, false}] = 1;
  fake.counts[{VideoCodec::vp9, true}] = 1;  // hardware alone is still "硬件"
  // One hardware decoder is enough for "硬件", software alone gives "仅软件" and neither gives "缺失", as
  // for AV1, which was never set. The counts only matter as zero or not: two software decoders for
  // H.264 simply become true.
  EXPECT_EQ(json::to_json_compact(kr::engine::probe_decoder_caps(fake)).value(),
            R"([{"codec":"H.264","status":"硬件","hardware":true,"software":true},)"
            R"({"codec":"HEVC","status":"仅软件","hardware":false,"software":true},)"
            R"({"codec":"AV1","status":"缺失","hardware":false,"software":false},)"
            R"({"codec":"VP9","status":"硬件","hardware":true,"software":false}])");
}

// Throws on the first count, standing in for a system whose decoder list cannot be queried.
class FailingDecoders final : public kr::engine::DecoderRegistry {
 public:
  unsigned count_video_decoders(kr::engine::VideoCodec, bool) override {
    throw std::runtime_error("no media foundation");
  }
};

TEST_F(DiagnosticsCommandsTest, AProbeThatFailsAnswersNoDecoderAndLeavesACrashReport) {
  // Called directly rather than through the dispatcher, because this is where the failing registry
  // can be passed in.
  const auto caps = decoder_caps([] { return std::make_unique<FailingDecoders>(); });
  EXPECT_TRUE(caps.empty());
  // Read from the fixture's crash folder, so the report was written under the XDG_DATA_HOME set in
  // SetUp.
  const auto reports = list_crash_logs(crashes());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].file_name.starts_with("ui-crash-")) << reports[0].file_name;
  // The preview covers only the first eight lines of a report, so the message has to stand among
  // them, at the start of a line.
  EXPECT_NE(reports[0].preview.find("\nMessage: decoder probe ended abnormally: no media foundation"),
            std::string::npos)
      << reports[0].preview;
}

}  // namespace
}  // namespace kr::app
