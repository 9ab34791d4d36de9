// Video copies made by an encoder on the search path: a stand-in ffmpeg
// script that records its arguments and plays success, failure and a flood
// of messages; the refusals before it runs; an entry removed while it runs;
// and once the real ffmpeg on a short clip it makes itself.
#include "kr/app/library/transcode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kr/app/commands/library_commands.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using kr::core::Config;
using kr::core::WallpaperItem;

// The script writes its arguments before it looks at the mode, one per line, so args.txt exists
// after a failing run too and shows that the program was started. In a raw string the backslashes
// reach the shell unchanged, and its printf turns \377 into the byte 0xFF, which is not valid
// UTF-8. The empty loop leaves the last argument, the output path, in `last`.
constexpr const char* kFakeEncoder = R"(#!/bin/sh
printf '%s\n' "$@" > "$KR_FAKE_ARGS"
case "$KR_FAKE_MODE" in
fail) printf 'Invalid data found\n\377.' >&2; exit 1 ;;
flood) head -c 200000 /dev/zero | tr '\0' e >&2; exit 1 ;;
esac
printf 'frame=1\nout_time_us=250000\nprogress=continue\nprogress=end\n'
for last; do :; done
printf 'not a video' > "$last"
)";

// Takes newline-terminated lines: "a\nb\n" gives a and b with no empty third entry, and text after
// the last newline is dropped. An argument holding a newline itself would come out as two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// Each test gets its own directory, encoder script and saved library. They are reached through
// environment variables, which belong to the whole process, so TearDown has to undo them before
// another test starts.
class TranscodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This must come before the configuration is saved at the end of SetUp, or the save would go
    // to the user's own data directory.
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(root() / "bin");
    std::ofstream(root() / "bin" / "ffmpeg") << kFakeEncoder;
    // A file made by ofstream has no execute permission, so without this the script could not be
    // started from PATH.
    fs::permissions(root() / "bin" / "ffmpeg", fs::perms::owner_all);
    // The script's directory goes first so that its ffmpeg is found before an installed one. The
    // old entries stay because the script itself calls head and tr.
    setenv("PATH", ((root() / "bin").string() + ":" + old_path).c_str(), 1);
    setenv("KR_FAKE_ARGS", (root() / "args.txt").c_str(), 1);
    unsetenv("KR_FAKE_MODE");
    std::ofstream(source()) << "a video";
    Config c;
    c.settings.wallpaper_dir = storage().string();
    WallpaperItem v;
    v.id = "clip-1";
    v.path = source();
    // The other entries are copies of the good one with one property spoiled: the kind, the path
    // or the id. A refusal can therefore come from that property alone, as the source file exists
    // for the rest.
    WallpaperItem img = v;
    img.id = "pic";
    img.kind = kr::core::WallpaperKind::image;
    WallpaperItem gone = v;
    gone.id = "gone";
    gone.path = root() / "deleted.mp4";
    WallpaperItem unsafe = v;
    unsafe.id = "../escape";
    c.wallpapers = {v, img, gone, unsafe};
    ASSERT_TRUE(kr::core::persist_config_locked(c));
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("KR_FAKE_ARGS");
    unsetenv("KR_FAKE_MODE");
    unsetenv("XDG_DATA_HOME");
  }
  fs::path root() const { return fs::path(dir.path()); }
  fs::path storage() const { return root() / "storage"; }
  fs::path source() const { return root() / "source.mp4"; }
  // An unknown id and an entry without variants both give an empty list, so a caller that uses
  // back() relies on a variant having been recorded.
  std::vector<kr::core::MediaVariant> variants_of(const Config& c, const std::string& id) {
    for (const WallpaperItem& w : c.wallpapers) {
      if (w.id == id) return w.variants;
    }
    return {};
  }

  kr::testing::TempDir dir;
  std::string old_path;
};

TEST_F(TranscodeTest, TheEncoderGetsTheExactArgumentsAndTheVariantIsRecordedOncePerLabel) {
  struct Case {
    std::uint32_t requested;
    std::uint32_t height;
    const char* label;
  };
  // A request of 4320 is lowered to 2160 and 0 is raised to 720. Of the resulting heights, 2160 is
  // labelled 4K while 720, 1080 and 1440 share 1080P. Repeating both labels lets the end of the
  // test tell replacing a variant from adding one.
  for (const Case c : {Case{1080, 1080, "1080P"}, Case{4320, 2160, "4K"}, Case{0, 720, "1080P"},
                       Case{1440, 1440, "1080P"}, Case{2160, 2160, "4K"}}) {
    std::vector<std::uint32_t> progress;
    TranscodeOptions options;
    options.progress = [&](std::uint32_t p) { progress.push_back(p); };
    auto saved = transcode_variant("clip-1", c.requested, options);
    ASSERT_TRUE(saved) << saved.error().message;
    // The file name carries the label and not the height, so the 720 and 1440 rounds write over
    // the file of the 1080 round.
    const fs::path output = storage() / "variants" / (std::string("clip-1_") + c.label + ".mp4");
    const std::vector<std::string> expected = {"-y",
                                               "-loglevel",
                                               "error",
                                               "-progress",
                                               "pipe:1",
                                               "-protocol_whitelist",
                                               "file",
                                               "-i",
                                               "file:" + source().string(),
                                               "-vf",
                                               "scale=-2:" + std::to_string(c.height) + ":flags=lanczos",
                                               "-c:v",
                                               "libx264",
                                               "-preset",
                                               "medium",
                                               "-crf",
                                               "18",
                                               "-pix_fmt",
                                               "yuv420p",
                                               "-movflags",
                                               "+faststart",
                                               "-c:a",
                                               "aac",
                                               output.string()};
    EXPECT_EQ(lines_of(kr::testing::slurp((root() / "args.txt").string())), expected) << c.requested;
    EXPECT_EQ(progress, (std::vector<std::uint32_t>{0, 100})) << "no duration known: the ends only";
    // The stand-in's output cannot be sniffed: the size follows the height.
    const kr::core::MediaVariant recorded = variants_of(*saved, "clip-1").back();
    // The width is a whole-number 16:9 calculation: 720 gives 16 * 720 / 9 = 1280, and 2160 gives
    // 3840.
    EXPECT_EQ(recorded, (kr::core::MediaVariant{c.label, 16 * c.height / 9, c.height, output, "H.264"}));
    EXPECT_EQ(variants_of(kr::core::load_config_locked(), "clip-1"), variants_of(*saved, "clip-1"));
  }
  // Two labels were made, each once; the last one made is last.
  const auto variants = variants_of(kr::core::load_config_locked(), "clip-1");
  // A remade variant moves to the end: after 1080P and 4K the list is [1080P, 4K], the 720 and
  // 1440 rounds turn it into [4K, 1080P], and the last round back into [1080P, 4K].
  ASSERT_EQ(variants.size(), 2u);
  EXPECT_EQ(variants[0].label, "1080P");
  EXPECT_EQ(variants[1].label, "4K");
  // Counting the directory entries also shows that no temporary file is left beside the two
  // copies.
  EXPECT_EQ(std::distance(fs::directory_iterator(storage() / "variants"), fs::directory_iterator()), 2);
}

TEST_F(TranscodeTest, FailuresSayWhyAndChangeNothing) {
  const std::string before = kr::testing::slurp((root() / "data" / "Korvendal" / "config.json").string());
  struct Case {
    const char* name;
    const char* id;
    const char* mode;
    bool no_program;
    std::string expected;
  };
  // The first five rows are refused before a program starts. In the last, the bytes EF BF BD are
  // U+FFFD in UTF-8, which replaces the script's lone 0xFF, while the newline inside the message
  // is kept.
  const Case cases[] = {
      {"unknown id", "nobody", nullptr, false, "找不到壁纸条目"},
      {"an image", "pic", nullptr, false, "仅支持对本地视频壁纸生成分辨率优化版本"},
      {"a deleted video", "gone", nullptr, false, "仅支持对本地视频壁纸生成分辨率优化版本"},
      {"an id that is no file name", "../escape", nullptr, false, "壁纸 ID 含有不允许的字符: ../escape"},
      {"no encoder", "clip-1", nullptr, true, "未检测到本机 ffmpeg，请先安装 FFmpeg 后再使用分辨率优化"},
      {"encoder fails", "clip-1", "fail", false, "视频优化转码失败: Invalid data found\n\xEF\xBF\xBD."},
  };
  for (const Case& c : cases) {
    // Without this, a file left by an earlier row would make the check for a started encoder pass
    // or fail wrongly.
    fs::remove(root() / "args.txt");
    if (c.mode) setenv("KR_FAKE_MODE", c.mode, 1);
    // The directory "empty" is not created, so the search finds no ffmpeg. PATH is put back
    // straight after the call, before an assertion can leave the test.
    if (c.no_program) setenv("PATH", (root() / "empty").c_str(), 1);
    auto saved = transcode_variant(c.id, 1080);
    setenv("PATH", ((root() / "bin").string() + ":" + old_path).c_str(), 1);
    unsetenv("KR_FAKE_MODE");
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().message, c.expected) << c.name;
    EXPECT_EQ(fs::exists(root() / "args.txt"), std::string(c.id) == "clip-1" && !c.no_program) << c.name;
    EXPECT_EQ(kr::testing::slurp((root() / "data" / "Korvendal" / "config.json").string()), before) << c.name;
  }
  // A flood of messages neither blocks the encoder nor grows without bound.
  setenv("KR_FAKE_MODE", "flood", 1);
  // The script writes 200000 bytes, more than a Linux pipe holds by default, so it could not
  // finish if its error output were left unread.
  auto flooded = transcode_variant("clip-1", 1080);
  ASSERT_FALSE(flooded);
  // The flood is plain ASCII, so cutting it splits no character and the size is exactly the prefix
  // plus the limit, in bytes.
  EXPECT_EQ(flooded.error().message.size(), std::string("视频优化转码失败: ").size() + kTranscodeErrorBytes);
}

TEST_F(TranscodeTest, AnEntryRemovedWhileTheEncoderRunsGetsNoVariantButTheCommandSucceeds) {
  TranscodeOptions options;
  // Replacing the launch puts the removal at a fixed point, after the entry was looked up and
  // before the variant is recorded, with no race against a process.
  options.run = [](const fs::path&, const std::vector<std::string>& args, const OutputLines&) {
    std::ofstream(args.back()) << "made";
    auto removed = kr::core::update_config_locked(
        [](Config& c) { std::erase_if(c.wallpapers, [](const WallpaperItem& w) { return w.id == "clip-1"; }); });
    EXPECT_TRUE(removed);
    return kr::core::Result<CapturedRun>(CapturedRun{0, {}});
  };
  auto saved = transcode_variant("clip-1", 1080, options);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(kr::core::find_wallpaper(saved->wallpapers, "clip-1"), nullptr);
  EXPECT_NE(kr::core::find_wallpaper(saved->wallpapers, "pic"), nullptr) << "the rest of the library is kept";
  EXPECT_TRUE(fs::exists(storage() / "variants" / "clip-1_1080P.mp4"));
}

TEST_F(TranscodeTest, ProgressLinesGivePerCentDone) {
  struct Case {
    const char* line;
    std::uint64_t duration_us;
    std::optional<std::uint32_t> percent;
  };
  // Half of the duration gives 500000 * 100 / 1000000 = 50. Reaching or passing the end gives 99,
  // because 100 is kept for progress=end, which needs no duration. A zero duration, a time that is
  // no unsigned number or another key gives no value.
  const Case cases[] = {
      {"out_time_us=500000", 1000000, 50},  {"out_time_us=1000000", 1000000, 99},
      {"out_time_us=3000000", 1000000, 99}, {"progress=end", 0, 100},
      {"out_time_us=500000", 0, {}},        {"out_time_us=N/A", 1000000, {}},
      {"out_time_us=-5", 1000000, {}},      {"frame=12", 1000000, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_percent(c.line, c.duration_us), c.percent) << c.line;
}

TEST_F(TranscodeTest, TheCommandAnswersTheSavedConfigurationAndChecksItsArguments) {
  CommandTable table;
  register_library_commands(table, CommandServices{});
  Dispatcher dispatcher(std::move(table));
  const auto answer = testing::call(dispatcher, "transcode_variant", R"({"wallpaperId":"clip-1","targetHeight":1080})");
  ASSERT_TRUE(answer.ok) << answer.payload;
  auto config = kr::core::read_config_json(answer.payload);
  ASSERT_TRUE(config);
  EXPECT_EQ(variants_of(*config, "clip-1").size(), 1u);
  // A negative height cannot become an unsigned number. rfind with position 0 compares the start
  // alone, leaving the rest of the message free.
  const auto bad = testing::call(dispatcher, "transcode_variant", R"({"wallpaperId":"clip-1","targetHeight":-1})");
  EXPECT_EQ(bad.payload.rfind("invalid args `targetHeight` for command `transcode_variant`", 0), 0u) << bad.payload;
}

TEST_F(TranscodeTest, TheRealEncoderMakesA720LineCopyAndReportsProgressTo100) {
  // The scripted encoder has to leave PATH before both the clip and the copy are made. An
  // installed ffmpeg with libx264 is needed from here on.
  setenv("PATH", old_path.c_str(), 1);
  const auto made = kr::testing::run_program({"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                                              "testsrc=size=320x240:rate=25:duration=1", "-c:v", "libx264", "-pix_fmt",
                                              "yuv420p", source().string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  std::vector<std::uint32_t> progress;
  TranscodeOptions options;
  options.progress = [&](std::uint32_t p) { progress.push_back(p); };
  auto saved = transcode_variant("clip-1", 720, options);
  ASSERT_TRUE(saved) << saved.error().message;
  const kr::core::MediaVariant v = variants_of(*saved, "clip-1").back();
  // Read from the file: 4:3 kept, not the 16:9 guess of 1280 used when
  // the copy cannot be read.
  EXPECT_EQ(v.width, 960u);
  EXPECT_EQ(v.height, 720u);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), 0u);
  EXPECT_EQ(progress.back(), 100u);
  // The values in between depend on how fast the machine encodes, so just their order is checked;
  // repeated values pass.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

}  // namespace
}  // namespace kr::app
