/*
 * Checks that UTF-8 text turned into a path and back stays the same, and that such paths reach
 * real folders on disk. The first test only converts in memory. The second creates a folder and a
 * file below a scratch home, then finds them again through a directory listing and through the
 * storage setting.
 */
#include "kr/core/model/path_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kr/core/store/data_dirs.hpp"
#include "support/scratch.hpp"

namespace kr::core {
namespace {

namespace fs = std::filesystem;

TEST(PathText, TextComesBackFromItsPathUnchanged) {
  const char* texts[] = {"",
                         "wallpapers",
                         "壁纸/预览 1.png",
                         "/home/用户/.local/share/Korvendal",
                         "C:x",
                         "a\\b",
                         "ümlaut-é.mp4",
                         "emoji-😀.png",
                         "a\xff\xfe.bin"};  // bytes that are not UTF-8 are kept: they name another file
  for (const char* text : texts) EXPECT_EQ(utf8_from_path(path_from_utf8(text)), text) << text;
  EXPECT_EQ(utf8_from_path(path_from_utf8("壁纸/预览 1.png").filename()), "预览 1.png");
  EXPECT_EQ(utf8_from_path(path_from_utf8("壁纸/预览 1.png").extension()), ".png");
}

TEST(PathText, AFolderNamedInUtf8IsTheFolderTheStorageSettingNames) {
  test::ScratchHome home;
  const std::string name = "我的 壁纸";
  const fs::path folder = home.root() / path_from_utf8(name);
  fs::create_directories(folder);
  std::ofstream(folder / path_from_utf8("说明.txt")) << "x";
  std::vector<std::string> listed;
  // The listing gives the name as the file system stored it, independent of the path object used
  // to create the folder.
  for (const auto& entry : fs::directory_iterator(home.root()))
    listed.push_back(utf8_from_path(entry.path().filename()));
  EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end());

  // The outer spaces must be dropped while the one inside the folder name survives.
  const std::string setting = "  " + utf8_from_path(folder) + " ";
  EXPECT_EQ(wallpaper_storage_dir(setting), folder);
  EXPECT_TRUE(fs::is_regular_file(wallpaper_storage_dir(setting) / path_from_utf8("说明.txt")));
}

}  // namespace
}  // namespace kr::core
