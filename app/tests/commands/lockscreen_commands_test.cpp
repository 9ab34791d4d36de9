// The lock-screen sync on a data folder of the test's own, with the real
// stand-in lock screen and GNOME's screensaver setting in a key file.
#include "kr/app/commands/lockscreen_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"
#include "support/command_calls.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using kr::core::Config;
using testing::call;

class LockScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    // GLib reads the folder once per process: one for all the tests here.
    setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    setenv("GSETTINGS_BACKEND", "keyfile", 1);
    std::ofstream(root() / "photo.jpg") << "JPEG";
    std::ofstream(root() / "thumb.png") << "THUMB";
    Config c;
    c.wallpapers = {item("clip", kr::core::WallpaperKind::video, root() / "clip.mp4", root() / "thumb.png"),
                    item("photo", kr::core::WallpaperKind::image, root() / "photo.jpg", std::nullopt),
                    item("live", kr::core::WallpaperKind::shader, "", std::nullopt),
                    // A regular file the system lets no one read, root included.
                    item("sealed", kr::core::WallpaperKind::image, sealed_file, std::nullopt)};
    c.assignments.push_back({"*", "photo", kr::core::FitMode::cover});
    ASSERT_TRUE(kr::core::persist_config_locked(c));
    CommandTable table;
    register_lockscreen_commands(table, CommandServices{});
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }
  static kr::core::WallpaperItem item(std::string id, kr::core::WallpaperKind kind, fs::path path,
                                      std::optional<fs::path> thumb) {
    kr::core::WallpaperItem w;
    w.id = std::move(id);
    w.kind = kind;
    w.path = std::move(path);
    w.thumbnail = std::move(thumb);
    return w;
  }
  static inline const fs::path sealed_file = "/proc/sys/vm/drop_caches";
  fs::path root() const { return fs::path(dir.path()); }
  static fs::path config_home() {
    static kr::testing::TempDir home;
    return home.path();
  }
  fs::path data() const { return root() / "data" / "Korvendal"; }
  testing::Answer sync(std::initializer_list<json::Member> args) {
    return call(*dispatcher, "sync_lockscreen_wallpaper", json::write_compact(json::Value(json::Object(args))));
  }
  std::string lock_screen_picture(const char* ext) const {
    return kr::testing::slurp((data() / "desktop-shell" / (std::string("lock-screen") + ext)).string());
  }

  kr::testing::TempDir dir;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(LockScreenTest, ThePictureComesFromASnapshotOrAWallpaperByTheRules) {
  struct Case {
    std::initializer_list<json::Member> args;
    fs::path chosen;
  };
  const Case cases[] = {
      {{}, root() / "photo.jpg"},                           // the first assignment's wallpaper
      {{{"wallpaperId", "clip"}}, root() / "thumb.png"},    // a video's thumbnail
      {{{"wallpaperId", "nobody"}}, root() / "thumb.png"},  // unknown: the library's first item
      {{{"wallpaperId", "  "}, {"snapshotDataUrl", nullptr}}, root() / "photo.jpg"},
      {{{"snapshotDataUrl", "data:image/png;base64,UE5H"}, {"wallpaperId", "clip"}}, data() / "lockscreen.png"},
      {{{"snapshotDataUrl", " UE5H "}}, data() / "lockscreen.png"},  // bare Base64, trimmed
  };
  for (const Case& c : cases) {
    const auto answer = sync(c.args);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, json::write_compact(json::Value(c.chosen.string())));
  }
  EXPECT_EQ(kr::testing::slurp((data() / "lockscreen.png").string()), "PNG");
  EXPECT_EQ(lock_screen_picture(".png"), "PNG");
  EXPECT_FALSE(fs::exists(data() / "desktop-shell" / "lock-screen.jpg")) << "one picture at a time";
  // GNOME's screensaver shows the stand-in's copy.
  const std::string keyfile = kr::testing::slurp((config_home() / "glib-2.0" / "settings" / "keyfile").string());
  EXPECT_NE(keyfile.find("picture-uri='file://" + (data() / "desktop-shell" / "lock-screen.png").string() + "'"),
            std::string::npos)
      << keyfile;
}

TEST_F(LockScreenTest, FailuresLeaveTheLockScreenAsItWas) {
  const auto first = sync({{"wallpaperId", "photo"}});
  ASSERT_TRUE(first.ok) << first.payload;
  struct Case {
    std::initializer_list<json::Member> args;
    const char* answer;
  };
  const Case cases[] = {
      // A snapshot always wins, even one that does not decode.
      {{{"snapshotDataUrl", "data:image/png;base64,UE5"}, {"wallpaperId", "photo"}},
       "解码锁屏快照失败: invalid input length 3"},
      {{{"wallpaperId", "live"}}, "该动态壁纸暂无静帧文件，请先点击「预览」或导入静态图/视频缩略图后再同步锁屏"},
  };
  for (const Case& c : cases) EXPECT_EQ(sync(c.args).payload, c.answer);
  fs::remove(root() / "photo.jpg");
  EXPECT_EQ(sync({{"wallpaperId", "photo"}}).payload,
            "该动态壁纸暂无静帧文件，请先点击「预览」或导入静态图/视频缩略图后再同步锁屏");
  // The store always holds the built-ins; an empty library is a document's.
  EXPECT_EQ(choose_lockscreen_image(Config{}, std::nullopt, std::nullopt).error().message, "当前没有可同步的壁纸");
  EXPECT_EQ(lock_screen_picture(".jpg"), "JPEG");
  // A picture that cannot take its place (a folder in the way) leaves the
  // earlier one.
  fs::create_directories(data() / "desktop-shell" / "lock-screen.png" / "in-the-way");
  const auto blocked = sync({{"wallpaperId", "clip"}});
  EXPECT_EQ(blocked.payload.rfind("设置 Windows 锁屏壁纸失败: ", 0), 0u) << blocked.payload;
  EXPECT_EQ(lock_screen_picture(".jpg"), "JPEG");
  // A picture that is there but cannot be read fails before anything is set.
  ASSERT_TRUE(fs::is_regular_file(sealed_file));
  EXPECT_EQ(sync({{"wallpaperId", "sealed"}}).payload, "读取锁屏图片文件失败: Permission denied");
  EXPECT_EQ(lock_screen_picture(".jpg"), "JPEG");
  const auto bad = call(*dispatcher, "sync_lockscreen_wallpaper", R"({"wallpaperId":5})");
  EXPECT_EQ(bad.payload.rfind("invalid args `wallpaperId` for command `sync_lockscreen_wallpaper`: ", 0), 0u);
}

}  // namespace
}  // namespace kr::app
