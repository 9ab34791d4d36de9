// Moving the library to another storage folder through the command, on
// folders of the test's own: what moves and what stays, how every stored path
// follows, the refusals, a failure part way, another process waiting on the
// store's lock, and a move to another file system.
#include "kr/app/library/storage_migration.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <thread>

#include "kr/app/commands/library_commands.hpp"
#include "kr/core/json/json.hpp"
#include "kr/core/model/config.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"
#include "support/command_calls.hpp"
#include "support/fake_services.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using kr::core::Config;
using kr::core::WallpaperItem;

// Moves a small library between folders and checks the files, the stored paths, the reply and the
// messages to the engine. make_library builds the old folder and saves a matching configuration;
// most tests then send set_wallpaper_dir through a dispatcher, while two call the function itself,
// one of them to hook in after the moves. The outcome is read back from disk and from the
// configuration, with item() picking entries and expect_every_path_exists() comparing the two. The
// engine is scripted, and the calls it logs show when it is told to reload.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// new_dir_json goes in as raw JSON, so a caller can pass null as well as a quoted string.
std::string args_json(const std::string& new_dir_json, bool migrate) {
  return R"({"newDir":)" + new_dir_json + R"(,"migrateFiles":)" + (migrate ? "true" : "false") + "}";
}

// Adds quotes without escaping, so it suits only paths free of quotes and backslashes.
std::string quoted(const fs::path& p) { return "\"" + p.string() + "\""; }

class StorageMigrationTest : public ::testing::Test {
 protected:
  // The engine has to be in services before the commands are registered with them, and the table
  // must be complete before it moves into the dispatcher. No configuration is saved here; a test
  // does that through make_library or by itself.
  void SetUp() override {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    services.engine = engine.request();
    CommandTable table;
    register_library_commands(table, services);
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }
  void TearDown() override {
    dispatcher.reset();
    unsetenv("XDG_DATA_HOME");
  }
  fs::path root() const { return fs::path(dir.path()); }

  // A library in `old_root` with a file for every kind of stored path, one
  // item outside the folder, and files that must stay.
  void make_library(const fs::path& old_root) {
    write_file(old_root / "media" / "clip.mp4", "clip");
    write_file(old_root / "media" / "deep" / "still.png", "still");
    write_file(old_root / "thumbs" / "v1.png", "thumb");
    write_file(old_root / "variants" / "v1_1080P.mp4", "variant");
    write_file(old_root / "studio" / "bg.png", "bg");
    write_file(old_root / "studio" / "layer.png", "layer");
    // With the six files above, notes.txt makes the seven that a migration counts. The lines after
    // it add what must stay behind: .kr_state, a folder of another name and a link.
    write_file(old_root / "notes.txt", "top-level");
    write_file(old_root / ".kr_state", "stays");
    write_file(old_root / "mine" / "keep.txt", "not ours");
    write_file(root() / "elsewhere.mp4", "outside");
    fs::create_symlink(root() / "elsewhere.mp4", old_root / "link.mp4");

    Config c;
    c.settings.wallpaper_dir = old_root.string();
    WallpaperItem v;
    v.id = "v1";
    v.path = old_root / "media" / "clip.mp4";
    v.thumbnail = old_root / "thumbs" / "v1.png";
    // v1 has three stored paths of different kinds and s1 below has three more, yet an item counts
    // once in updatedItems however many of its paths change.
    v.variants.push_back({"1080P", 1920, 1080, old_root / "variants" / "v1_1080P.mp4", "H.264"});
    WallpaperItem s;
    s.id = "s1";
    s.kind = kr::core::WallpaperKind::scene;
    s.path = old_root / "media" / "deep" / "still.png";
    s.scene = kr::core::default_scene_config();
    s.scene->background_image = (old_root / "studio" / "bg.png").string();
    s.scene->layers.resize(2);
    s.scene->layers[0].image_path = (old_root / "studio" / "layer.png").string();
    WallpaperItem out;
    out.id = "out";
    out.path = root() / "elsewhere.mp4";
    c.wallpapers = {v, s, out};
    ASSERT_TRUE(kr::core::persist_config_locked(c));
  }

  // Returns a reference into c, so c must outlive it. A missing id throws, which fails the test
  // instead of reading an entry that is not there.
  const WallpaperItem& item(const Config& c, const std::string& id) {
    for (const WallpaperItem& w : c.wallpapers) {
      if (w.id == id) return w;
    }
    throw std::runtime_error("no item " + id);
  }

  // Every stored path of the library names a file that exists.
  void expect_every_path_exists(const Config& c) {
    for (const WallpaperItem& w : c.wallpapers) {
      if (w.builtin) continue;
      EXPECT_TRUE(fs::exists(w.path)) << w.id << " " << w.path;
      if (w.thumbnail) {
        EXPECT_TRUE(fs::exists(*w.thumbnail)) << *w.thumbnail;
      }
      for (const auto& v : w.variants) EXPECT_TRUE(fs::exists(v.path)) << v.path;
      if (w.scene && w.scene->background_image) {
        EXPECT_TRUE(fs::exists(*w.scene->background_image));
      }
      if (w.scene) {
        for (const auto& l : w.scene->layers) {
          if (l.image_path) {
            EXPECT_TRUE(fs::exists(*l.image_path)) << *l.image_path;
          }
        }
      }
    }
  }

  kr::testing::TempDir dir;
  // Members are destroyed in reverse order, so the engine outlives the services and the dispatcher
  // that were set up with it.
  testing::ScriptedEngine engine;
  CommandServices services;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(StorageMigrationTest, MigrationMovesTheLibraryRebasesEveryPathAndTellsARunningEngine) {
  const fs::path old_root = root() / "old", new_root = root() / "new";
  make_library(old_root);
  // The engine counts as running once ping has an answer; reload then gets a default Value as its
  // reply.
  engine.answer_ping();
  engine.script["reload"] = kr::core::json::Value();

  const auto answer = testing::call(*dispatcher, "set_wallpaper_dir", args_json(quoted(new_root) + "  ", true));
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto reply = kr::core::json::parse(answer.payload);
  ASSERT_TRUE(reply && reply->if_object());
  std::vector<std::string> keys;
  for (const auto& m : *reply->if_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"config", "storage", "migratedFiles", "updatedItems"}));
  EXPECT_EQ(*reply->find("migratedFiles")->as_u64(), 7u) << "six library files and notes.txt";
  EXPECT_EQ(*reply->find("updatedItems")->as_u64(), 2u);
  EXPECT_EQ(*reply->find("storage")->find("currentDir")->if_string(), new_root.string());

  const Config saved = kr::core::load_config_locked();
  EXPECT_EQ(saved.settings.wallpaper_dir, new_root.string()) << "trimmed";
  const WallpaperItem& v = item(saved, "v1");
  EXPECT_EQ(v.path, new_root / "media" / "clip.mp4");
  EXPECT_EQ(*v.thumbnail, new_root / "thumbs" / "v1.png");
  EXPECT_EQ(v.variants.at(0).path, new_root / "variants" / "v1_1080P.mp4");
  const WallpaperItem& s = item(saved, "s1");
  EXPECT_EQ(s.path, new_root / "media" / "deep" / "still.png");
  EXPECT_EQ(*s.scene->background_image, (new_root / "studio" / "bg.png").string());
  EXPECT_EQ(*s.scene->layers[0].image_path, (new_root / "studio" / "layer.png").string());
  EXPECT_FALSE(s.scene->layers[1].image_path);
  EXPECT_EQ(item(saved, "out").path, root() / "elsewhere.mp4");
  expect_every_path_exists(saved);
  EXPECT_EQ(kr::testing::slurp((new_root / "notes.txt").string()), "top-level");

  EXPECT_TRUE(fs::exists(old_root / ".kr_state"));
  EXPECT_FALSE(fs::exists(new_root / ".kr_state"));
  EXPECT_TRUE(fs::exists(old_root / "mine" / "keep.txt"));
  EXPECT_FALSE(fs::exists(new_root / "mine"));
  EXPECT_TRUE(fs::is_symlink(old_root / "link.mp4")) << "links stay where they are";
  // symlink_status does not follow the link, so a link that leads nowhere would be noticed here
  // too.
  EXPECT_FALSE(fs::exists(fs::symlink_status(new_root / "link.mp4")));
  EXPECT_TRUE(fs::is_directory(old_root / "media")) << "emptied folders stay";
  EXPECT_FALSE(fs::exists(old_root / kr::core::kBuiltinFolderName));
  for (const WallpaperItem& w : saved.wallpapers) {
    if (w.builtin) {
      EXPECT_EQ(w.path.parent_path(), new_root / kr::core::kBuiltinFolderName) << w.id;
      EXPECT_TRUE(fs::exists(w.path)) << w.path;
    }
  }

  // A short ping first finds out whether an engine is there, and the reload with its longer limit
  // is sent only after an answer. The no-engine test below sees the ping alone.
  const auto calls = engine.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "ping");
  EXPECT_EQ(calls[0].timeout, std::chrono::milliseconds(500));
  EXPECT_EQ(calls[1].method, "reload");
  EXPECT_EQ(calls[1].timeout, std::chrono::seconds(5));
}

TEST_F(StorageMigrationTest, WithoutMigrationNothingMovesButPathsFollowAndNestingIsAllowed) {
  const fs::path old_root = root() / "old", inside = old_root / "inner";
  make_library(old_root);
  // The target lies inside the old folder, which is refused when files are to move but not here.
  const auto answer = testing::call(*dispatcher, "set_wallpaper_dir", args_json(quoted(inside), false));
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto reply = kr::core::json::parse(answer.payload);
  EXPECT_EQ(*reply->find("migratedFiles")->as_u64(), 0u);
  EXPECT_EQ(*reply->find("updatedItems")->as_u64(), 2u);
  EXPECT_TRUE(fs::exists(old_root / "media" / "clip.mp4"));
  const Config saved = kr::core::load_config_locked();
  // The path is rebased although the file is still in its old place, so it names a file that does
  // not exist; the paths are therefore not checked against the disk in this test.
  EXPECT_EQ(item(saved, "v1").path, inside / "media" / "clip.mp4");
  EXPECT_EQ(saved.settings.wallpaper_dir, inside.string());
  EXPECT_EQ(engine.methods(), std::vector<std::string>{"ping"}) << "no engine: no reload, still a success";
}

TEST_F(StorageMigrationTest, RefusalsLeaveTheLibraryAsItWas) {
  const fs::path old_root = root() / "old";
  make_library(old_root);
  write_file(root() / "plain-file", "x");
  struct Case {
    const char* name;
    fs::path target;
    std::string expected;
  };
  // The nesting rule works both ways: the first target lies in the old folder, the second contains
  // it. The third sits below a plain file, where no folder can be made whatever the rights.
  const Case cases[] = {
      {"inside the old folder", old_root / "inner",
       "保存壁纸存储路径失败: 目标目录不能位于原壁纸目录内部或包含原壁纸目录，请选择独立文件夹"},
      {"holding the old folder", root(),
       "保存壁纸存储路径失败: 目标目录不能位于原壁纸目录内部或包含原壁纸目录，请选择独立文件夹"},
      {"not writable", root() / "plain-file" / "sub",
       "保存壁纸存储路径失败: 目标目录不可写或无权限: " + (root() / "plain-file" / "sub").string()},
  };
  const std::string before = kr::testing::slurp((root() / "data" / "Korvendal" / "config.json").string());
  for (const Case& c : cases) {
    const auto answer = testing::call(*dispatcher, "set_wallpaper_dir", args_json(quoted(c.target), true));
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.payload, c.expected) << c.name;
    EXPECT_EQ(kr::testing::slurp((root() / "data" / "Korvendal" / "config.json").string()), before) << c.name;
    EXPECT_TRUE(fs::exists(old_root / "media" / "clip.mp4")) << c.name;
  }
  // A lock file that cannot be taken is told by the system's own text.
  const fs::path lock = root() / "data" / "Korvendal" / "config.json.lock";
  fs::remove(lock);
  // A folder in place of the lock file makes opening it for the lock fail.
  fs::create_directory(lock);
  const auto unlocked = testing::call(*dispatcher, "set_wallpaper_dir", args_json(quoted(root() / "new"), true));
  // Asks for the lock directly while the folder is still in its place, to learn the error text
  // expected from the command; removing the folder first would let this call succeed.
  const auto why = kr::core::lock_config_file(kr::core::config_path());
  fs::remove(lock);
  ASSERT_FALSE(why);
  EXPECT_FALSE(unlocked.ok);
  EXPECT_EQ(unlocked.payload, "保存壁纸存储路径失败: " + why.error().message);
  EXPECT_TRUE(fs::exists(old_root / "media" / "clip.mp4"));
  EXPECT_TRUE(engine.calls().empty()) << "a failure tells no engine";
  // newDir may be null, so the complaint is about the absent migrateFiles. rfind with position 0
  // matches only at the start of the text.
  const auto bad = testing::call(*dispatcher, "set_wallpaper_dir", R"({"newDir":null})");
  EXPECT_EQ(bad.payload.rfind("invalid args `migrateFiles` for command `set_wallpaper_dir`", 0), 0u) << bad.payload;
}

TEST_F(StorageMigrationTest, TheSameFolderWrittenThroughALinkMovesNothingAndStillSavesTheSetting) {
  const fs::path old_root = root() / "old";
  make_library(old_root);
  fs::create_directory_symlink(old_root, root() / "alias");
  // Differs from old_root as text by the link, the dot and the closing slash but resolves to the
  // same folder. The setting is saved as written, while the item paths keep their old spelling.
  const fs::path written = root() / "alias" / "." / "";
  const auto answer = testing::call(*dispatcher, "set_wallpaper_dir", args_json(quoted(written), true));
  ASSERT_TRUE(answer.ok) << answer.payload;
  const auto reply = kr::core::json::parse(answer.payload);
  EXPECT_EQ(*reply->find("migratedFiles")->as_u64(), 0u);
  EXPECT_EQ(*reply->find("updatedItems")->as_u64(), 0u);
  const Config saved = kr::core::load_config_locked();
  EXPECT_EQ(saved.settings.wallpaper_dir, written.string());
  EXPECT_EQ(item(saved, "v1").path, old_root / "media" / "clip.mp4");
}

TEST_F(StorageMigrationTest, BlankOrAbsentFolderMeansTheDefaultOneAndClearsTheSetting) {
  const fs::path default_root = kr::core::default_wallpaper_dir().dir;
  // The default folder is shared with other tests: a file of this test's own name.
  const std::string mine = fs::path(dir.path()).filename().string() + ".mp4";
  for (const char* new_dir : {"null", "\"   \"", "absent"}) {
    // The values hold quotes and blanks, so their hash is used to get a plain folder name for the
    // round.
    const fs::path custom = root() / ("custom-" + std::to_string(std::hash<std::string>{}(new_dir)));
    write_file(custom / "media" / mine, "mine");
    Config c;
    c.settings.wallpaper_dir = custom.string();
    WallpaperItem w;
    w.id = "m";
    w.path = custom / "media" / mine;
    c.wallpapers = {w};
    ASSERT_TRUE(kr::core::persist_config_locked(c));
    const std::string args = std::string(new_dir) == "absent" ? R"({"migrateFiles":true})" : args_json(new_dir, true);
    const auto answer = testing::call(*dispatcher, "set_wallpaper_dir", args);
    ASSERT_TRUE(answer.ok) << new_dir << ": " << answer.payload;
    const Config saved = kr::core::load_config_locked();
    EXPECT_FALSE(saved.settings.wallpaper_dir) << new_dir;
    EXPECT_EQ(item(saved, "m").path, default_root / "media" / mine) << new_dir;
    EXPECT_EQ(kr::testing::slurp((default_root / "media" / mine).string()), "mine") << new_dir;
    // Clears the shared folder for the next round, which moves a file of the same name there, and
    // for other tests.
    fs::remove(default_root / "media" / mine);
  }
}

TEST_F(StorageMigrationTest, AFailurePartWayLeavesEveryStoredPathOnAnExistingFile) {
  const fs::path old_root = root() / "old", new_root = root() / "new";
  make_library(old_root);
  // "media" moves first; then a folder of "variants" cannot be made where a
  // plain file is in the way.
  write_file(old_root / "variants" / "deep" / "x.mp4", "x");
  // Creating new/variants/deep fails on this file, after clip.mp4 has reached the new folder. The
  // saved library is then split: v1's clip is stored at its new place while the setting still
  // names the old folder.
  write_file(new_root / "variants" / "deep", "in the way");
  const auto answer = testing::call(*dispatcher, "set_wallpaper_dir", args_json(quoted(new_root), true));
  ASSERT_FALSE(answer.ok);
  EXPECT_EQ(answer.payload.rfind("保存壁纸存储路径失败: ", 0), 0u) << answer.payload;
  const Config saved = kr::core::load_config_locked();
  EXPECT_EQ(saved.settings.wallpaper_dir, old_root.string()) << "the setting stays";
  EXPECT_EQ(item(saved, "v1").path, new_root / "media" / "clip.mp4") << "a moved file is followed";
  expect_every_path_exists(saved);
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(StorageMigrationTest, AnotherProcessesLockedWriteWaitsUntilTheMoveIsDone) {
  const fs::path old_root = root() / "old", new_root = root() / "new";
  make_library(old_root);
  std::atomic<bool> editor_done = false;
  std::thread editor;
  kr::testing::ProgramResult edited;
  MigrationHooks hooks;
  // Runs inside the move, with the store's lock held. It must not join the editor: the editor
  // waits for that lock, which is not released before the hook returns.
  hooks.after_moves = [&] {
    editor = std::thread([&] {
      edited = kr::testing::run_program({kr::testing::bin_path("kr_config_editor"), "add", "other"},
                                        {{"XDG_DATA_HOME", (root() / "data").string()}});
      editor_done = true;
    });
    // wait_until gives false when 400 ms pass without the condition, which is the wanted result
    // here: the editor is still blocked.
    EXPECT_FALSE(kr::testing::wait_until([&] { return editor_done.load(); }, std::chrono::milliseconds(400)))
        << "the editor got the lock while files were moving";
  };
  auto result = set_wallpaper_dir(new_root.string(), true, hooks);
  ASSERT_TRUE(result) << result.error().message;
  editor.join();
  EXPECT_EQ(edited.exit_code, 0) << edited.err;
  const Config saved = kr::core::load_config_locked();
  EXPECT_EQ(saved.settings.wallpaper_dir, new_root.string());
  EXPECT_EQ(saved.wallpapers.front().id, "other") << "its change went into the migrated document";
  EXPECT_EQ(item(saved, "v1").path, new_root / "media" / "clip.mp4");
}

TEST_F(StorageMigrationTest, AMoveToAnotherFileSystemCopiesAndRemoves) {
  // A rename cannot cross file systems, so this move has to copy and then remove. /dev/shm is
  // normally a memory file system on Linux; the test is skipped where it is absent.
  if (fs::status(fs::path("/dev/shm")).type() != fs::file_type::directory) GTEST_SKIP() << "no /dev/shm";
  const fs::path other = fs::path("/dev/shm") / ("kr-migration-" + fs::path(dir.path()).filename().string());
  // The target lies outside the TempDir, so it needs clean-up of its own; the destructor also runs
  // when an ASSERT returns early.
  struct Cleanup {
    fs::path p;
    ~Cleanup() { fs::remove_all(p); }
  } cleanup{other};
  const fs::path old_root = root() / "old";
  make_library(old_root);
  auto result = set_wallpaper_dir(other.string(), true);
  ASSERT_TRUE(result) << result.error().message;
  // The same seven files as in the move within root(): the count does not depend on how a file got
  // there.
  EXPECT_EQ(result->migrated_files, 7u);
  EXPECT_EQ(kr::testing::slurp((other / "media" / "deep" / "still.png").string()), "still");
  EXPECT_FALSE(fs::exists(old_root / "media" / "clip.mp4"));
  expect_every_path_exists(result->config);
}

}  // namespace
}  // namespace kr::app
