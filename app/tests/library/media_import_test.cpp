// The media import and the storage-folder scan on a data folder and a
// storage folder of the test's own, with a stand-in probe (one test uses
// the real one on a clip made by ffmpeg, through the command table).
#include "kr/app/library/media_import.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "kr/app/commands/library_commands.hpp"
#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/package/package.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using kr::core::Config;
using kr::core::WallpaperItem;
using kr::core::WallpaperKind;
using kr::engine::MediaProbe;
using kr::engine::ThumbnailRequest;

// Runs import_files and scan_wallpaper_dir against a saved configuration and real files, then
// compares the report, the media folder and config.json. SetUp points the data home into the
// temporary folder, saves a configuration with copying switched on and installs a probe that logs
// its requests and answers fixed values. Tests drop source files, import them and read the stored
// document back; some make the probe fail, throw or edit the configuration in the middle of an
// import. The last test goes through the dispatcher instead and leaves the fixture's options
// unused.
class MediaImportTest : public ::testing::Test {
 protected:
  // XDG_DATA_HOME must be set before the configuration is saved, since it decides where
  // config.json lies; the tests then read it at config_file().
  void SetUp() override {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    Config c;
    c.settings.wallpaper_dir = storage().string();
    c.settings.copy_on_import = true;
    ASSERT_TRUE(kr::core::persist_config_locked(c));
    // The lambda reads probe_error when it is called, so a test can set it after SetUp. The
    // request is logged before the error is looked at, so failed probes count in requests too. The
    // thumbnail path is only echoed back; no picture is written.
    options.probe = [this](const ThumbnailRequest& r) -> kr::core::Result<MediaProbe> {
      requests.push_back(r);
      if (probe_error) return kr::core::fail(*probe_error);
      MediaProbe p;
      p.codec = "H.264";
      p.width = 1920;
      p.height = 1080;
      p.duration_ms = 4000;
      p.fps = 30.0f;
      p.thumbnail = r.thumbnail;
      return p;
    };
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }

  fs::path root() const { return fs::path(dir.path()); }
  fs::path storage() const { return root() / "storage"; }
  fs::path media() const { return storage() / "media"; }
  fs::path config_file() const { return root() / "data" / "Korvendal" / "config.json"; }
  // Returns the path as it was given, with any . or .. left in it, so a test can hand an
  // unresolved spelling to the import.
  static fs::path file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Lists one level only and includes folders; the iterator throws if media does not exist. A set
  // makes the comparison independent of directory order.
  std::set<std::string> media_names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(media())) out.insert(e.path().filename().string());
    return out;
  }
  // The pointers lead into c.wallpapers, so they hold only while that Config lives and its list is
  // unchanged.
  static std::vector<const WallpaperItem*> own(const Config& c) {
    std::vector<const WallpaperItem*> out;
    for (const auto& w : c.wallpapers) {
      if (!w.builtin) out.push_back(&w);
    }
    return out;
  }
  // ASSERT macros need a void function, so a failed import is recorded with EXPECT and the test
  // goes on with an empty report.
  ImportReport run(const std::vector<fs::path>& paths) {
    std::vector<std::string> texts;
    for (const fs::path& p : paths) texts.push_back(p.string());
    auto report = import_files(texts, options);
    EXPECT_TRUE(report) << (report ? "" : report.error().message);
    return report ? *report : ImportReport{};
  }

  kr::testing::TempDir dir;
  ImportOptions options;
  std::vector<ThumbnailRequest> requests;
  std::optional<std::string> probe_error;
};

TEST_F(MediaImportTest, ANewVideoIsCopiedProbedAndSavedAtTheEnd) {
  const fs::path clip = file(root() / "in" / "Sea Waves.MP4", "video bytes");
  const ImportReport report = run({clip});
  ASSERT_EQ(report.added.size(), 1u);
  const WallpaperItem& item = report.added[0];
  EXPECT_EQ(item.path, media() / "Sea Waves.MP4");
  EXPECT_EQ(item.title, "Sea Waves");
  EXPECT_EQ(item.kind, WallpaperKind::video);
  EXPECT_EQ(item.codec, "H.264");
  EXPECT_EQ(item.width, 1920u);
  EXPECT_EQ(item.duration_ms, 4000u);
  EXPECT_EQ(item.thumbnail, storage() / "thumbs" / (item.id + ".png"));
  EXPECT_EQ(item.id.size(), 36u);
  // In the 8-4-4-4-12 form, index 14 is the first digit of the third group, which holds the
  // version.
  EXPECT_EQ(item.id[14], '4') << "a version-4 UUID";
  EXPECT_TRUE(item.added_at.ends_with("+00:00")) << item.added_at;
  EXPECT_EQ(item.adjustments, kr::core::WallpaperAdjustments{});
  EXPECT_FALSE(item.favorite || item.builtin);
  EXPECT_EQ(kr::testing::slurp((media() / "Sea Waves.MP4").string()), "video bytes");
  ASSERT_EQ(requests.size(), 1u);
  // The probe is given the copy in media, not the source.
  EXPECT_EQ(requests[0].media, item.path);
  EXPECT_EQ(requests[0].kind, WallpaperKind::video);

  const Config stored = kr::core::load_config_locked();
  ASSERT_EQ(own(stored).size(), 1u);
  EXPECT_EQ(own(stored)[0]->id, item.id);
  EXPECT_EQ(stored.wallpapers.back().id, item.id) << "new entries go at the end";
  EXPECT_EQ(own(report.config).size(), 1u) << "the reply carries the saved document";

  auto json = write_import_report(report);
  ASSERT_TRUE(json);
  EXPECT_TRUE(json->starts_with("{\"config\":{")) << json->substr(0, 40);
  EXPECT_TRUE(json->ends_with("],\"skipped\":0,\"errors\":[]}")) << json->substr(json->size() - 60);
}

TEST_F(MediaImportTest, TheSameFileIsAddedOnceAndRecognisedLater) {
  const fs::path clip = file(root() / "in" / "clip.mp4", "same clip");
  // The third path differs only by a . component, so it counts as the same file: one entry is
  // added and two mentions are skipped.
  const ImportReport first = run({clip, clip, root() / "in" / "." / "clip.mp4"});
  EXPECT_EQ(first.added.size(), 1u);
  EXPECT_EQ(first.skipped, 2u);
  const std::string saved = kr::testing::slurp(config_file().string());

  // Again later: its copy in media is found under the first name with the
  // same content and counted as a skip; nothing is copied or written.
  const ImportReport again = run({clip});
  EXPECT_TRUE(again.added.empty());
  EXPECT_EQ(again.skipped, 1u);
  EXPECT_EQ(media_names(), std::set<std::string>{"clip.mp4"});
  EXPECT_EQ(kr::testing::slurp(config_file().string()), saved);
  EXPECT_EQ(own(again.config).size(), 1u);
  EXPECT_EQ(requests.size(), 1u);
}

TEST_F(MediaImportTest, ACopyIsReusedOnlyForEqualContent) {
  const std::string a(1000, 'a');
  std::string same_size_other = a;
  // Equal length with one different byte in the middle, so comparing sizes alone would take it for
  // a copy of a.
  same_size_other[500] = 'b';
  const struct {
    fs::path source;
    std::string bytes;
    const char* stored;  // nullptr: skipped as the copy already there
  } cases[] = {
      {root() / "one" / "clip.mp4", a, "clip.mp4"},
      {root() / "two" / "clip.mp4", "shorter", "clip_1.mp4"},
      {root() / "three" / "clip.mp4", same_size_other, "clip_2.mp4"},  // same size, other bytes
      {root() / "four" / "clip.mp4", a, nullptr},                      // the first one's content
  };
  // The cases build on each other: media keeps what the earlier rounds stored. The second finds
  // clip.mp4 taken and gets clip_1.mp4, the third finds both taken by other content and gets
  // clip_2.mp4, and the fourth matches clip.mp4 again and is skipped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const ImportReport report = run({file(c.source, c.bytes)});
    if (c.stored == nullptr) {
      EXPECT_TRUE(report.added.empty());
      EXPECT_EQ(report.skipped, 1u);
      continue;
    }
    ASSERT_EQ(report.added.size(), 1u);
    EXPECT_EQ(report.added[0].path, media() / c.stored);
    EXPECT_EQ(report.added[0].title, fs::path(c.stored).stem().string()) << "the title follows the stored name";
    EXPECT_EQ(kr::testing::slurp((media() / c.stored).string()), c.bytes);
  }
  EXPECT_EQ(media_names(), (std::set<std::string>{"clip.mp4", "clip_1.mp4", "clip_2.mp4"}));
}

TEST_F(MediaImportTest, WhatIsNotCopied) {
  const fs::path inside = file(media() / "mine.png", "png");
  const fs::path page = file(root() / "site" / "index.html", "<html>");
  ImportReport report = run({inside, page});
  ASSERT_EQ(report.added.size(), 2u);
  EXPECT_EQ(report.added[0].path, inside) << "a file inside the storage folder stays where it is";
  EXPECT_EQ(report.added[0].kind, WallpaperKind::image);
  EXPECT_EQ(report.added[1].path, page) << "web pages are never copied";
  EXPECT_EQ(report.added[1].kind, WallpaperKind::web);
  EXPECT_EQ(media_names(), std::set<std::string>{"mine.png"});

  // The import takes the switch from the stored configuration, so changing it here affects the
  // next run while options stays the same.
  ASSERT_TRUE(kr::core::update_config_locked([](Config& c) { c.settings.copy_on_import = false; }));
  // The folder x is created so that x/.. can be resolved; the stored path has both parts removed.
  const fs::path clip = file(root() / "in" / "x" / ".." / "far.webm", "webm");
  report = run({clip});
  ASSERT_EQ(report.added.size(), 1u);
  EXPECT_EQ(report.added[0].path, root() / "in" / "far.webm") << "the canonical path, not copied";
}

TEST_F(MediaImportTest, PerFileProblemsAreLinesInInputOrder) {
  WallpaperItem shader = kr::core::builtin_wallpapers().front();
  shader.builtin = false;
  const fs::path package = root() / "in" / "pack.KRP";
  ASSERT_TRUE(kr::core::write_krp_package(shader, package));
  const fs::path broken = file(root() / "in" / "broken.krp", "not a zip");
  const fs::path photo = file(root() / "in" / "photo.JPG", "jpg");
  const fs::path jpe = file(root() / "in" / "photo.jpe", "jpe");
  const fs::path missing = root() / "in" / "a.mp4";
  const fs::path none = file(root() / "in" / "README", "text");
  // Seven inputs give two entries, one skip and four errors. The endings .KRP and .JPG are
  // accepted in upper case, .jpe is refused, and a.mp4 has a supported ending, so its line speaks
  // of the missing file instead.
  const ImportReport report = run({package, broken, photo, jpe, missing, none, package});
  ASSERT_EQ(report.added.size(), 2u);
  EXPECT_EQ(report.added[0].kind, WallpaperKind::shader) << "the package's entry";
  EXPECT_EQ(report.added[0].title, shader.title);
  EXPECT_EQ(report.added[1].kind, WallpaperKind::image);
  EXPECT_EQ(report.skipped, 1u) << "the package's second mention, not opened again";
  ASSERT_EQ(report.errors.size(), 4u);
  EXPECT_TRUE(report.errors[0].starts_with(broken.string() + ": ")) << report.errors[0];
  EXPECT_EQ(report.errors[1], "不支持的文件格式: " + jpe.string());
  EXPECT_EQ(report.errors[2], "文件不存在: " + missing.string());
  EXPECT_EQ(report.errors[3], "不支持的文件格式: " + none.string());
  EXPECT_EQ(requests.size(), 1u) << "only the photo is probed";
}

TEST_F(MediaImportTest, AProbeFailureKeepsTheCopyAndNothingImportedWritesNothing) {
  const std::string before = kr::testing::slurp(config_file().string());
  probe_error = "无法打开文件: Permission denied";
  const fs::path clip = file(root() / "in" / "bad.mkv", "mkv");
  ImportReport report = run({clip});
  EXPECT_TRUE(report.added.empty());
  ASSERT_EQ(report.errors.size(), 1u);
  // The line names the path that was passed in, not the copy in media that was probed.
  EXPECT_EQ(report.errors[0], clip.string() + ": 无法打开文件: Permission denied");
  EXPECT_EQ(media_names(), std::set<std::string>{"bad.mkv"}) << "the copy stays";

  // A probe that dies on its thread is a line too, and the call goes on.
  probe_error.reset();
  // Replaces the fixture's probe for the second run. The thrown text is not passed on: the line
  // for crash.avi holds a fixed message, and gone.mp4 after it still gets its own line.
  options.probe = [](const ThumbnailRequest&) -> kr::core::Result<MediaProbe> { throw std::runtime_error("decoder"); };
  report = run({file(root() / "in" / "crash.avi", "avi"), root() / "in" / "gone.mp4"});
  ASSERT_EQ(report.errors.size(), 2u);
  EXPECT_EQ(report.errors[0], (root() / "in" / "crash.avi").string() + ": 媒体解析线程异常退出");
  EXPECT_EQ(kr::testing::slurp(config_file().string()), before) << "config.json is not written";
  EXPECT_EQ(report.config.settings.wallpaper_dir, storage().string()) << "the reply still carries the configuration";
}

TEST_F(MediaImportTest, ASecondProcessEditingBetweenTheReadsKeepsItsChange) {
  options.probe = [this](const ThumbnailRequest& r) -> kr::core::Result<MediaProbe> {
    // The editor changes config.json in a process of its own while the import is waiting for the
    // probe. Held across the probe, the store's lock would keep the editor waiting and the two
    // would block each other; the import must also work on the document as the editor left it, or
    // from-engine would be lost.
    const auto edit = kr::testing::run_program({kr::testing::bin_path("kr_config_editor"), "add", "from-engine"});
    EXPECT_EQ(edit.exit_code, 0) << edit.err;
    MediaProbe p;
    p.thumbnail = r.thumbnail;
    return p;
  };
  const ImportReport report = run({file(root() / "in" / "a.png", "png")});
  ASSERT_EQ(report.added.size(), 1u);
  const Config stored = kr::core::load_config_locked();
  std::vector<std::string> ids;
  for (const WallpaperItem* w : own(stored)) ids.push_back(w->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"from-engine", report.added[0].id}));
}

TEST_F(MediaImportTest, TheScanImportsTheStorageFolderButNotItsExports) {
  WallpaperItem shader = kr::core::builtin_wallpapers().front();
  shader.builtin = false;
  ASSERT_TRUE(kr::core::write_krp_package(shader, storage() / "exports" / (shader.id + ".krp")));
  ASSERT_TRUE(kr::core::write_krp_package(shader, storage() / "dropped.krp"));
  file(storage() / "top.webm", "webm");
  file(media() / "kept.jpg", "jpg");
  // notes.txt, the folder named like a video and the file one level deeper are passed over without
  // an error line, unlike an unsupported file given to import_files.
  file(media() / "notes.txt", "text");
  fs::create_directories(media() / "folder.mp4");
  file(media() / "deeper" / "hidden.mp4", "mp4");

  auto report = scan_wallpaper_dir(options);
  ASSERT_TRUE(report) << report.error().message;
  std::set<std::string> titles;
  for (const WallpaperItem& w : report->added) titles.insert(w.title);
  EXPECT_EQ(titles, (std::set<std::string>{shader.title, "top", "kept"}));
  // The streamed text is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(report->errors.empty()) << report->errors.front();
  std::size_t packages = 0;
  for (const auto& e : fs::directory_iterator(storage() / kr::core::kBuiltinFolderName)) {
    packages += e.path().extension() == ".krp";
  }
  EXPECT_EQ(packages, kr::core::builtin_wallpapers().size()) << "the built-in packages are written";

  auto again = scan_wallpaper_dir(options);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->skipped, 2u) << "the media files are in the library now";
  // The exported package holds the same entry as the dropped one, so the title set cannot tell
  // them apart; a count of one shows that just one of the two was read.
  EXPECT_EQ(again->added.size(), 1u) << "a package is extracted again: its entry points into packages/";
}

TEST_F(MediaImportTest, TheCommandImportsARealClipWithItsProbeAndThumbnail) {
  const fs::path clip = root() / "in" / "real.mp4";
  fs::create_directories(clip.parent_path());
  const auto made = kr::testing::run_program({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                              "testsrc2=size=640x360:rate=25:duration=1", "-c:v", "libx264", "-preset",
                                              "ultrafast", "-pix_fmt", "yuv420p", clip.string()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  CommandTable table;
  register_library_commands(table, CommandServices{});
  Dispatcher dispatcher(std::move(table));

  const testing::Answer bad = testing::call(dispatcher, "import_files", "{}");
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.payload.starts_with("invalid args `paths` for command `import_files`")) << bad.payload;

  // The path goes into the JSON text unescaped, so it must hold no quote or backslash. The doubled
  // braces are fmt's way to write a single one.
  const testing::Answer answer =
      testing::call(dispatcher, "import_files", fmt::format(R"({{"paths":["{}"]}})", clip.string()));
  ASSERT_TRUE(answer.ok) << answer.payload;
  auto value = kr::core::json::parse(answer.payload);
  ASSERT_TRUE(value);
  const auto& added = *value->find("added")->if_array();
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(*added[0].find("codec")->if_string(), "H.264");
  EXPECT_EQ(added[0].find("width")->as_u64(), 640u);
  // The clip was made with a duration of 1 second at 25 frames per second, hence 1000 ms here and
  // 25.0 below.
  EXPECT_EQ(added[0].find("durationMs")->as_u64(), 1000u);
  EXPECT_EQ(added[0].find("fps")->as_f64(), 25.0);
  const fs::path thumb(*added[0].find("thumbnail")->if_string());
  EXPECT_TRUE(fs::is_regular_file(thumb));
  EXPECT_EQ(thumb.parent_path(), storage() / "thumbs");
}

}  // namespace
}  // namespace kr::app
