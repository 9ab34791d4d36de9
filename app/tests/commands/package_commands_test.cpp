/*
 * Checks importing and exporting wallpaper packages by calling the functions directly, without a
 * dispatcher. Each test builds a small shader package, imports it and compares the result with the
 * config loaded back from disk. The fixture must save a config naming its storage folder first,
 * because imports unpack under that folder. Failed imports and exports must leave neither a
 * changed config nor an output file.
 */
#include "kr/app/commands/package_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kr/core/package/package.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;

// A data folder and a storage folder of the test's own.
class PackageCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    kr::core::Config config;
    config.settings.wallpaper_dir = (root() / "storage").string();
    ASSERT_TRUE(kr::core::persist_config_locked(config));
  }
  fs::path root() const { return fs::path(dir_.path()); }
  fs::path shader_package() {
    kr::core::WallpaperItem item;
    item.id = "shader-1";
    item.title = "极光";
    item.kind = kr::core::WallpaperKind::shader;
    item.shader = kr::core::ShaderConfig{};
    const fs::path out = root() / "in.krp";
    // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(kr::core::write_krp_package(item, out));
    return out;
  }
  kr::testing::TempDir dir_;
};

TEST_F(PackageCommandsTest, ImportPutsTheEntryFirstAndSavesIt) {
  const fs::path krp = shader_package();
  auto first = import_krp(krp);
  ASSERT_TRUE(first) << first.error().message;
  auto second = import_krp(krp);
  ASSERT_TRUE(second) << second.error().message;
  // Importing the same package twice makes two entries, each with its own id and folder.
  EXPECT_NE(first->item.id, second->item.id);
  EXPECT_TRUE(first->item.path.empty());  // a shader package has no media
  EXPECT_TRUE(fs::is_directory(root() / "storage" / "packages" / first->item.id));

  const kr::core::Config saved = kr::core::load_config_locked();
  // Guards the indexing below; the library may hold more than the two imports.
  ASSERT_GE(saved.wallpapers.size(), 2u);
  // The newest import goes in front, pushing the earlier one to second place.
  EXPECT_EQ(saved.wallpapers[0].id, second->item.id);
  EXPECT_EQ(saved.wallpapers[1].id, first->item.id);
  EXPECT_EQ(saved, second->config);

  auto reply = import_krp_reply(*second);
  ASSERT_TRUE(reply);
  // The reply is a JSON array, not an object.
  EXPECT_EQ(reply->front(), '[');
  EXPECT_NE(reply->find("\"title\":\"极光\""), std::string::npos);
}

TEST_F(PackageCommandsTest, ImportErrorsPassThroughAndChangeNothing) {
  std::ofstream(root() / "bad.krp") << "not a zip";
  // Taken after SetUp has saved its config, so any difference later comes from the failed import.
  const kr::core::Config before = kr::core::load_config_locked();
  auto result = import_krp(root() / "bad.krp");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message.rfind("壁纸包格式无效: ", 0), 0u) << result.error().message;
  EXPECT_EQ(kr::core::load_config_locked(), before);
}

TEST_F(PackageCommandsTest, ExportWritesTheNamedEntry) {
  auto imported = import_krp(shader_package());
  ASSERT_TRUE(imported);
  // The `exports` folder does not exist yet, so the export has to create it.
  const fs::path out = root() / "exports" / "again.krp";
  ASSERT_TRUE(export_krp(imported->item.id, out));
  // Reading the file back proves that it is a whole package and that the title survived both
  // trips.
  auto back = kr::core::extract_krp_package(out, root() / "p", root() / "t");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->title, "极光");

  auto missing = export_krp("no-such-id", root() / "none.krp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "找不到该壁纸条目");
  EXPECT_FALSE(fs::exists(root() / "none.krp"));
}

}  // namespace
}  // namespace kr::app
