// The storage report on a storage folder of the test's own: a new folder
// gets its built-in packages and the library their paths, an unchanged one
// writes nothing, and every failure still gives a whole report.
#include "kr/app/library/storage_info.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "kr/app/commands/library_commands.hpp"
#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using kr::core::Config;

// Calls get_wallpaper_storage_info on a folder that SetUp names in the settings but does not
// create, and compares the report with what lies on disk. The call does more than report: it
// writes the built-in packages and saves their paths in config.json, so tests also compare that
// file's bytes before and after. Later tests put obstacles in the way of the folder or of one
// package, and the last one checks the JSON that the commands answer.
class StorageInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    Config c;
    // The blanks around the path are part of the setting handed to the store; the report has to
    // give the folder without them.
    c.settings.wallpaper_dir = "  " + storage().string() + " ";
    c.settings.copy_on_import = false;
    ASSERT_TRUE(kr::core::persist_config_locked(c));
  }
  void TearDown() override { unsetenv("XDG_DATA_HOME"); }
  fs::path root() const { return fs::path(dir.path()); }
  fs::path storage() const { return root() / "storage"; }
  fs::path builtin_dir() const { return storage() / kr::core::kBuiltinFolderName; }
  std::string config_bytes() const {
    return kr::testing::slurp((root() / "data" / "Korvendal" / "config.json").string());
  }
  kr::testing::TempDir dir;
};

TEST_F(StorageInfoTest, ANewFolderGetsItsBuiltinPackagesAndTheLibraryTheirPaths) {
  // The storage folder does not exist yet at this call, so the packages it counts are the ones it
  // wrote itself.
  const StorageInfo info = get_wallpaper_storage_info();
  const std::size_t builtins = kr::core::builtin_wallpapers().size();
  EXPECT_EQ(info.current_dir, storage().string());
  EXPECT_TRUE(info.is_custom);
  EXPECT_FALSE(info.copy_on_import);
  EXPECT_EQ(info.builtin_dir, builtin_dir().string());
  EXPECT_EQ(info.studio_dir, (storage() / "studio").string());
  EXPECT_EQ(info.builtin_count, builtins);
  EXPECT_EQ(info.file_count, builtins) << "nothing but the packages just written";
  std::uint64_t bytes = 0;
  for (const auto& e : fs::directory_iterator(builtin_dir())) bytes += e.file_size();
  EXPECT_EQ(info.total_bytes, bytes);

  const Config stored = kr::core::load_config_locked();
  for (const auto& w : stored.wallpapers) {
    if (w.builtin) {
      EXPECT_EQ(w.path.parent_path(), builtin_dir()) << w.id;
    }
  }

  // Unchanged: nothing is written, config.json is not saved.
  const std::string saved = config_bytes();
  // config.json is compared byte by byte, so even a save of equal values in another layout would
  // show.
  const StorageInfo again = get_wallpaper_storage_info();
  EXPECT_EQ(config_bytes(), saved);
  EXPECT_EQ(again.file_count, info.file_count);

  // Other files count too; a name that merely contains ".krp" is no package.
  std::ofstream(builtin_dir() / "notes.krp.txt") << "x";
  std::ofstream(builtin_dir() / "UPPER.KRP") << "x";
  fs::create_directories(storage() / "media" / "deep");
  std::ofstream(storage() / "media" / "deep" / "a.mp4") << "12345";
  // The three new files add 1 + 1 + 5 = 7 bytes. UPPER.KRP raises the package count, since the
  // ending is matched regardless of case; the clip two folders down is counted among the files.
  const StorageInfo more = get_wallpaper_storage_info();
  EXPECT_EQ(more.builtin_count, builtins + 1);
  EXPECT_EQ(more.file_count, builtins + 3);
  EXPECT_EQ(more.total_bytes, bytes + 7);
}

TEST_F(StorageInfoTest, AFolderThatCannotBeWrittenFallsBackToTheDefault) {
  // a-file is a plain file, so no folder can be made below it, whatever rights the test runs with.
  std::ofstream(root() / "a-file") << "x";
  ASSERT_TRUE(kr::core::update_config_locked(
      [&](Config& c) { c.settings.wallpaper_dir = (root() / "a-file" / "sub").string(); }));
  const StorageInfo info = get_wallpaper_storage_info();
  EXPECT_TRUE(info.is_custom) << "the setting is still there";
  EXPECT_EQ(info.current_dir, info.default_dir);
  EXPECT_EQ(info.exe_dir, kr::core::exe_dir().string());

  // A setting of blanks only counts as none.
  ASSERT_TRUE(kr::core::update_config_locked([&](Config& c) { c.settings.wallpaper_dir = " \t"; }));
  EXPECT_FALSE(get_wallpaper_storage_info().is_custom);
}

TEST_F(StorageInfoTest, AFailedPackageWriteStillGivesAWholeReport) {
  fs::create_directories(builtin_dir());
  const auto first = kr::core::builtin_package_path(kr::core::builtin_wallpapers().front(), storage());
  ASSERT_TRUE(first);
  fs::create_directories(*first);  // a folder where the first package should be
  const std::string before = config_bytes();
  const StorageInfo info = get_wallpaper_storage_info();
  EXPECT_EQ(info.current_dir, storage().string());
  EXPECT_EQ(info.builtin_count, 1u) << "the folder named like a package; the writer stopped there";
  // No paths are saved when the writing of packages fails.
  EXPECT_EQ(config_bytes(), before);
}

TEST_F(StorageInfoTest, TheCommandAnswersTheReportInItsKeyOrder) {
  CommandTable table;
  register_library_commands(table, CommandServices{});
  Dispatcher dispatcher(std::move(table));
  const testing::Answer answer = testing::call(dispatcher, "get_wallpaper_storage_info");
  ASSERT_TRUE(answer.ok) << answer.payload;
  EXPECT_TRUE(answer.payload.starts_with(R"({"currentDir":")")) << answer.payload;
  std::size_t at = 0;
  // Each search starts where the previous key was found, so a key that comes too early in the text
  // is missed and fails the test. The quotes and colon keep a key from matching inside a longer
  // name.
  for (const char* key :
       {"defaultDir", "exeDir", "isCustom", "fellBackFromExeDir", "copyOnImport", "builtinDir", "mediaDir",
        "exportsDir", "snapshotsDir", "backupsDir", "studioDir", "fileCount", "totalBytes", "builtinCount"}) {
    const std::size_t next = answer.payload.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(next, std::string::npos) << key;
    at = next;
  }
  const testing::Answer health = testing::call(dispatcher, "check_library_health");
  ASSERT_TRUE(health.ok) << health.payload;
  // No entry of the test's own was saved, and built-in ones are not examined, hence zero checked.
  EXPECT_EQ(health.payload, R"({"checked":0,"missing":[],"duplicates":[],"duplicateBytes":0})");
}

}  // namespace
}  // namespace kr::app
