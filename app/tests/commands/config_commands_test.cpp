// The configuration commands on a data folder of the test's own, with a
// scripted engine and a recording launcher in place of the real ones.
#include "kr/app/commands/config_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kr/app/platform/shell.hpp"
#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/package/storage.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"
#include "support/fake_services.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using kr::core::Config;
using testing::Answer;
using testing::call;
using testing::start_call;

// Keeps the themes it is given in call order, so a test can compare the whole sequence. The other
// operations succeed without doing anything.
class ThemeWindow final : public ShellWindow {
 public:
  std::vector<WindowTheme> themes;
  std::string_view label() const override { return "main"; }
  kr::core::Result<void> set_theme(WindowTheme t) override {
    themes.push_back(t);
    return {};
  }
  kr::core::Result<void> set_fullscreen(bool) override { return {}; }
  kr::core::Result<void> set_always_on_top(bool) override { return {}; }
  kr::core::Result<void> eval(std::string_view) override { return {}; }
  kr::core::Result<void> emit(std::string_view, std::string_view) override { return {}; }
  kr::core::Result<void> unminimize() override { return {}; }
  kr::core::Result<void> show() override { return {}; }
  kr::core::Result<void> set_focus() override { return {}; }
};

// Knows only the window labelled "main". A command that asks for another label, or for the opener,
// gets null.
class OneWindowShell final : public Shell {
 public:
  ThemeWindow main;
  ShellWindow* window(std::string_view label) override { return label == "main" ? &main : nullptr; }
  Opener* opener() override { return nullptr; }
};

// Passing nullopt gives an item without a thumbnail.
kr::core::WallpaperItem item(const std::string& id, std::optional<fs::path> thumb) {
  kr::core::WallpaperItem w;
  w.id = id;
  w.title = id;
  w.path = "/media/" + id + ".mp4";
  w.thumbnail = std::move(thumb);
  return w;
}

class ConfigCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    // Creates the storage folder along with thumbs. It has to come before touch, since opening an
    // output stream does not create missing folders and the failure would go unnoticed there.
    fs::create_directories(thumbs());
    for (const char* name : {"shared.png", "d.png"}) touch(thumbs() / name);
    touch(root() / "outside.png");

    Config c;
    // Points wallpaper storage into the temporary folder, so thumbnails and built-in packages are
    // written where the tests look for them.
    c.settings.wallpaper_dir = storage().string();
    // The thumbnails cover the cases removal has to tell apart: a, b and c share one file, d has
    // its own, e uses a file outside thumbs and f has none.
    c.wallpapers = {item("a", thumbs() / "shared.png"), item("b", thumbs() / "shared.png"),
                    item("c", thumbs() / "shared.png"), item("d", thumbs() / "d.png"),
                    item("e", root() / "outside.png"),  item("f", std::nullopt)};
    // d is the only assigned item, so removing it is what involves the engine. f is named by a
    // folder, a rule and a profile, but by no assignment.
    c.assignments.push_back({"*", "d", kr::core::FitMode::cover});
    c.playlists.push_back({"p1", "list", {"a", "d"}, 900, false});
    c.folders.push_back({"f1", "folder", std::nullopt, {"d", "f"}});
    // One rule object serves for both entries. push_back stores a copy, so r1 keeps "d" when the
    // object is changed for r2.
    kr::core::ScheduleRule rule;
    rule.id = "r1";
    rule.wallpaper_id = "d";
    c.schedule.rules.push_back(rule);
    rule.id = "r2";
    rule.wallpaper_id = "f";
    c.schedule.rules.push_back(rule);
    // Differs from the stored state in wallpaper, fit mode and taskbar colour, so applying it
    // leaves a visible change in each.
    kr::core::WallpaperProfile profile;
    profile.id = "evening";
    profile.assignments.push_back({"*", "f", kr::core::FitMode::contain});
    profile.taskbar_color = "#102030";
    c.profiles.push_back(profile);
    ASSERT_TRUE(kr::core::persist_config_locked(c));

    // By default the engine is present and accepts a reload. Tests that need an absent engine
    // erase the "ping" entry, after which pings get no answer.
    engine.answer_ping();
    engine.script["reload"] = json::Value();
    services.engine = engine.request();
    services.launcher = launcher;
    // The backslashes in the id and the negative x give the monitor list something to escape and a
    // sign to keep.
    services.monitors = [] {
      return std::vector<kr::engine::MonitorInfo>{{"\\\\.\\DISPLAY1", "Dell", -1920, 0, 1920, 1080, 144, true, true}};
    };
    CommandTable table;
    register_config_commands(table, services);
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }

  fs::path root() const { return fs::path(dir.path()); }
  fs::path storage() const { return root() / "storage"; }
  fs::path thumbs() const { return storage() / "thumbs"; }
  fs::path config_file() const { return root() / "data" / "Korvendal" / "config.json"; }
  static void touch(const fs::path& p) { std::ofstream(p) << "png"; }
  // Raw text for checks that a command did not touch the file. stored() is for checks on the
  // content.
  std::string config_bytes() const { return kr::testing::slurp(config_file().string()); }
  Config stored() const { return kr::core::load_config_locked(); }
  // Skips the built-in wallpapers, which the stored library holds as well, so tests can name just
  // their own entries, in library order.
  static std::vector<std::string> ids(const Config& c) {
    std::vector<std::string> out;
    for (const auto& w : c.wallpapers) {
      if (!w.builtin) out.push_back(w.id);
    }
    return out;
  }
  // The reply's document, read back.
  static Config reply_config_of(const Answer& a) {
    // EXPECT is used because gtest's fatal assertions need a function that returns void. A reply
    // that cannot be read therefore fails here, and the test goes on with a default Config.
    auto c = kr::core::read_config_json(a.payload);
    EXPECT_TRUE(c) << a.payload;
    return c ? *c : Config{};
  }

  // The folder and the scripted engine are declared before the dispatcher and so outlive it when
  // the fixture is destroyed.
  kr::testing::TempDir dir;
  testing::ScriptedEngine engine;
  // Shared with the services, so a test can set launch_error or read the launches after the
  // commands are registered.
  std::shared_ptr<testing::RecordingLauncher> launcher = std::make_shared<testing::RecordingLauncher>();
  CommandServices services;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(ConfigCommandsTest, ArgumentErrorsAnswerTheShellsTextAndChangeNothing) {
  const std::string before = config_bytes();
  struct Case {
    const char* name;
    const char* args;
    bool bytes;
    const char* answer;
  };
  // The cases cover a missing key, an unknown enum value, a bytes payload, a wrong type inside the
  // configuration, a duplicate field and a missing second argument. Each message names the
  // argument at fault, so save_thumbnail_base64 with only wallpaperId complains about dataUrl.
  const Case cases[] = {
      {"remove_wallpaper", "{}", false,
       "invalid args `id` for command `remove_wallpaper`: command remove_wallpaper missing required key id"},
      {"set_ui_theme", R"({"theme":"blue"})", false,
       "invalid args `theme` for command `set_ui_theme`: unknown variant `blue`, expected one of `dark`, `light`, "
       "`eyecare`, `system`"},
      {"remove_wallpapers", R"({"ids":["a"]})", true,
       "invalid args `ids` for command `remove_wallpapers`: command remove_wallpapers expected a value for key ids "
       "but the IPC call used a bytes payload"},
      {"save_config", R"({"config":{"wallpapers":5}})", false,
       "invalid args `config` for command `save_config`: invalid type: integer `5`, expected a sequence"},
      {"save_config", R"({"config":{"layout":"clone","layout":"span"}})", false,
       "invalid args `config` for command `save_config`: duplicate field `layout`"},
      {"save_thumbnail_base64", R"({"wallpaperId":"a"})", false,
       "invalid args `dataUrl` for command `save_thumbnail_base64`: command save_thumbnail_base64 missing required "
       "key dataUrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // start_call keeps "handled" apart from the answer: bad arguments to a known command are
    // handled and answered with an error, while an unknown name is not handled at all.
    auto started = start_call(*dispatcher, c.name, c.args, c.bytes);
    ASSERT_TRUE(started.handled);
    const auto answer = started.answer.wait();
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->payload, c.answer);
  }
  // Command names are matched exactly: other letter case, a trailing space or a space in place of
  // an underscore finds no command.
  for (const char* name : {"Set_Ui_Theme", "get_config ", "remove wallpaper"}) {
    EXPECT_FALSE(start_call(*dispatcher, name, "{}").handled) << name;
  }
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(ConfigCommandsTest, RemovalDropsEveryReferenceAndOnlyUnusedThumbnailsInsideThumbs) {
  // Nothing found: saved unchanged, no file touched, the engine not asked.
  for (const char* args : {R"({"ids":[]})", R"({"ids":["zz","a "]})"}) {
    // Ids are compared exactly, so "a " with its trailing space does not remove a. Unknown ids are
    // no error, and the reply still carries the configuration.
    const Answer none = call(*dispatcher, "remove_wallpapers", args);
    ASSERT_TRUE(none.ok) << none.payload;
    EXPECT_EQ(ids(reply_config_of(none)), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));
  }
  // Two of the three users of a thumbnail go: the file stays.
  ASSERT_TRUE(call(*dispatcher, "remove_wallpapers", R"({"ids":["a","b","a"]})").ok);
  // c still refers to the file. The request named a twice, which must not count as a further user
  // gone.
  EXPECT_TRUE(fs::exists(thumbs() / "shared.png"));
  // f is named by a folder and a rule, but by no assignment: still no engine.
  ASSERT_TRUE(call(*dispatcher, "remove_wallpaper", R"({"id":"f"})").ok);
  // Covers every removal so far: none of the removed entries was assigned, so not even a ping was
  // sent.
  EXPECT_TRUE(engine.calls().empty());
  // The last user goes: so does the file. A thumbnail outside thumbs is never deleted.
  ASSERT_TRUE(call(*dispatcher, "remove_wallpapers", R"({"ids":["c","e"]})").ok);
  // c was the last entry using the shared file. e went in the same call, but its file lies
  // directly under root, outside thumbs.
  EXPECT_FALSE(fs::exists(thumbs() / "shared.png"));
  EXPECT_TRUE(fs::exists(root() / "outside.png"));

  // d is assigned: its references go, and the engine reloads after a ping.
  const Answer last = call(*dispatcher, "remove_wallpaper", R"({"id":"d"})");
  ASSERT_TRUE(last.ok) << last.payload;
  // The reply is read back and compared with the stored document, so the checks that follow hold
  // for both.
  const Config c = reply_config_of(last);
  EXPECT_EQ(c, stored());
  EXPECT_TRUE(ids(c).empty());
  EXPECT_TRUE(c.assignments.empty());
  ASSERT_EQ(c.playlists.size(), 1u);
  EXPECT_TRUE(c.playlists[0].wallpaper_ids.empty()) << "an emptied playlist stays";
  ASSERT_EQ(c.folders.size(), 1u);
  EXPECT_TRUE(c.folders[0].wallpaper_ids.empty());
  EXPECT_TRUE(c.schedule.rules.empty());
  // The profile keeps its assignment to f, although f has been removed from the library.
  EXPECT_EQ(c.profiles.size(), 1u) << "profiles are left as they are";
  EXPECT_FALSE(fs::exists(thumbs() / "d.png"));
  // One ping and one reload for the whole test, both from removing d.
  EXPECT_EQ(engine.methods(), (std::vector<std::string>{"ping", "reload"}));
  EXPECT_EQ(engine.calls()[0].timeout, std::chrono::milliseconds(500));
}

TEST_F(ConfigCommandsTest, RemovalOfAnAssignedEntryDoesNotReloadAnEngineThatDoesNotAnswer) {
  // Takes back the answer SetUp scripted, so the engine counts as not running.
  engine.script.erase("ping");
  ASSERT_TRUE(call(*dispatcher, "remove_wallpaper", R"({"id":"d"})").ok);
  // The ping is tried, and without an answer no reload follows.
  EXPECT_EQ(engine.methods(), (std::vector<std::string>{"ping"}));
  EXPECT_TRUE(launcher->launches().empty()) << "removal never starts an engine";
}

TEST_F(ConfigCommandsTest, ProfilesApplyOnlyWhenTheyExist) {
  const std::string before = config_bytes();
  const Answer unknown = call(*dispatcher, "apply_wallpaper_profile", R"({"profileId":"night"})");
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.payload, "找不到指定的桌面方案预设");
  // The unknown profile is refused before anything is saved, so the file stays the same byte for
  // byte.
  EXPECT_EQ(config_bytes(), before);
  EXPECT_TRUE(engine.calls().empty());

  const Answer applied = call(*dispatcher, "apply_wallpaper_profile", R"({"profileId":"evening"})");
  ASSERT_TRUE(applied.ok) << applied.payload;
  const Config c = stored();
  EXPECT_EQ(c.active_profile_id, "evening");
  // Applying a profile copies its taskbar colour into the settings and replaces the assignment of
  // d by the profile's assignment of f.
  EXPECT_EQ(c.settings.taskbar_color, "#102030");
  ASSERT_EQ(c.assignments.size(), 1u);
  EXPECT_EQ(c.assignments[0].wallpaper_id, "f");
  EXPECT_EQ(reply_config_of(applied), c);
  EXPECT_EQ(engine.methods(), (std::vector<std::string>{"ping", "reload"}));

  // Saved, but the engine's failure is the answer.
  engine.script["reload"] = kr::core::Result<json::Value>(kr::core::fail("引擎正在退出"));
  // The ping is still answered, so the failure comes from the reload, and its text is passed on
  // without a prefix.
  EXPECT_EQ(call(*dispatcher, "apply_wallpaper_profile", R"({"profileId":"evening"})").payload, "引擎正在退出");
}

TEST_F(ConfigCommandsTest, ThumbnailsFromDataUrls) {
  const fs::path target = thumbs() / "f.png";
  // Only the text after the last comma is decoded.
  const Answer saved = call(*dispatcher, "save_thumbnail_base64",
                            R"({"wallpaperId":"f","dataUrl":"data:image/png;base64,iVBORw0KGgo="})");
  ASSERT_TRUE(saved.ok) << saved.payload;
  // Twelve characters with one padding sign decode to eight bytes. None of them is zero, so
  // comparing with a plain literal covers the whole file.
  EXPECT_EQ(kr::testing::slurp(target.string()), "\x89PNG\r\n\x1a\n");
  // Besides writing the file, the command records its path on the item, which had no thumbnail
  // before.
  EXPECT_EQ(kr::core::find_wallpaper(stored().wallpapers, "f")->thumbnail, target);
  EXPECT_TRUE(engine.calls().empty());

  const std::string before = config_bytes();
  struct Bad {
    const char* args;
    const char* answer;
  };
  // The first text lacks its padding sign, and 11 is not a multiple of 4. In the second, "*" has
  // character code 42 and stands at offset 4, counted from zero. The others carry decodable data,
  // so only the id can be refused: it becomes the file name, and an empty id or one with a path
  // separator is not accepted.
  const Bad bad[] = {
      {R"({"wallpaperId":"a","dataUrl":"data:image/png;base64,iVBORw0KGgo"})",
       "缩略图解码失败: invalid input length 11"},
      {R"({"wallpaperId":"a","dataUrl":"iVBO*w0KGgo="})", "缩略图解码失败: invalid symbol 42 at offset 4"},
      {R"({"wallpaperId":"../../data/Korvendal/config","dataUrl":"AAAA"})",
       "壁纸 ID 含有不允许的字符: ../../data/Korvendal/config"},
      {R"({"wallpaperId":"a/b","dataUrl":"AAAA"})", "壁纸 ID 含有不允许的字符: a/b"},
      {R"({"wallpaperId":"","dataUrl":"AAAA"})", "壁纸 ID 含有不允许的字符: "},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.args);
    const Answer a = call(*dispatcher, "save_thumbnail_base64", b.args);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.payload, b.answer);
  }
  // The entry a does have a thumbnail, but under another name, so a.png could only come from one
  // of the refused calls.
  EXPECT_FALSE(fs::exists(thumbs() / "a.png"));
  EXPECT_EQ(config_bytes(), before);

  // An id not in the library: the file is written, the document stays as it was.
  const Answer stray = call(*dispatcher, "save_thumbnail_base64", R"({"wallpaperId":"not-here_1","dataUrl":"QUJD"})");
  // The id also shows that hyphen, underscore and digits are allowed.
  ASSERT_TRUE(stray.ok);
  EXPECT_EQ(kr::testing::slurp((thumbs() / "not-here_1.png").string()), "ABC");
  EXPECT_EQ(reply_config_of(stray), stored());
}

TEST_F(ConfigCommandsTest, ThemesAreStoredAndGiveTheWindowItsLook) {
  OneWindowShell shell;
  // Runs a task at once on the test's shell, so its effect on the window can be checked without an
  // event loop.
  auto on_ui = [&](std::function<void(Shell&)> task) { task(shell); };
  for (const char* theme : {"eyecare", "system", "dark"}) {
    // Doubled braces are fmt's escape for single ones, so the first round sends
    // {"theme":"eyecare"}.
    auto started = start_call(*dispatcher, "set_ui_theme", fmt::format(R"({{"theme":"{}"}})", theme), false, on_ui);
    EXPECT_EQ(started.answer.wait()->payload, "null");
  }
  // eyecare has no window look of its own and is shown as Light. The order matches the three
  // calls, and the last one, dark, is what stays stored.
  EXPECT_EQ(shell.main.themes, (std::vector<WindowTheme>{WindowTheme::Light, WindowTheme::System, WindowTheme::Dark}));
  EXPECT_EQ(stored().settings.ui_theme, kr::core::UiTheme::dark);
  EXPECT_TRUE(engine.calls().empty()) << "the engine is not told";
}

TEST_F(ConfigCommandsTest, SaveConfigStoresTheDocumentEvenWhenTheEngineCannotStart) {
  // With no answer to the ping, save_config tries to start the engine, and the launcher is set to
  // refuse that.
  engine.script.erase("ping");
  launcher->launch_error = "No such file or directory";
  // Starts from the stored document, so the saved one differs only in the theme and the new rule.
  Config mine = stored();
  mine.settings.ui_theme = kr::core::UiTheme::light;
  mine.settings.app_rules.push_back(
      {"r", "  Game.EXE ", kr::core::AppRuleCondition::foreground, kr::core::AppRuleAction::pause, true});
  const std::string args = R"({"config":)" + *kr::core::write_config_json(mine) + "}";
  OneWindowShell shell;
  auto started = start_call(*dispatcher, "save_config", args, false, [&](std::function<void(Shell&)> t) { t(shell); });
  const Answer a = *started.answer.wait();
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.payload, "无法启动后台引擎: No such file or directory");
  // The reply holds only the error text, so the result has to be read from disk.
  const Config on_disk = stored();
  EXPECT_EQ(on_disk.settings.ui_theme, kr::core::UiTheme::light);
  ASSERT_EQ(on_disk.settings.app_rules.size(), 1u);
  // The spaces around the process name are trimmed, while its letter case is kept.
  EXPECT_EQ(on_disk.settings.app_rules[0].process, "Game.EXE");
  // The window got its new look although the command answered with an error.
  EXPECT_EQ(shell.main.themes, (std::vector<WindowTheme>{WindowTheme::Light}));
}

TEST_F(ConfigCommandsTest, TwoSavesInQuickSuccessionLeaveTheSecondOnDisk) {
  // Both documents are taken from the same stored state before either save starts, so the colour
  // alone tells which one was written last.
  Config first = stored();
  first.settings.taskbar_color = "#111111";
  Config second = stored();
  second.settings.taskbar_color = "#222222";
  // Both calls are started before either answer is awaited, so the second may arrive while the
  // first is still at work.
  auto one = start_call(*dispatcher, "save_config", R"({"config":)" + *kr::core::write_config_json(first) + "}");
  auto two = start_call(*dispatcher, "save_config", R"({"config":)" + *kr::core::write_config_json(second) + "}");
  ASSERT_TRUE(one.answer.wait()->ok);
  ASSERT_TRUE(two.answer.wait()->ok);
  EXPECT_EQ(stored().settings.taskbar_color, "#222222");
  // The saves do not interleave: the second ping comes after the first reload. Overlapping work
  // could show two pings in a row.
  EXPECT_EQ(engine.methods(), (std::vector<std::string>{"ping", "reload", "ping", "reload"}));
}

TEST_F(ConfigCommandsTest, AnotherProcessEditingBetweenCallsLosesNothing) {
  ASSERT_TRUE(call(*dispatcher, "set_ui_theme", R"({"theme":"light"})").ok);
  // A separate program with the same XDG_DATA_HOME edits the same config.json between two
  // commands. If this process saved from a copy it had kept in memory, the next command would wipe
  // out the added entry.
  const auto edit = kr::testing::run_program({kr::testing::bin_path("kr_config_editor"), "add", "from-engine"},
                                             {{"XDG_DATA_HOME", (root() / "data").string()}});
  ASSERT_EQ(edit.exit_code, 0) << edit.err;
  ASSERT_TRUE(call(*dispatcher, "remove_wallpaper", R"({"id":"a"})").ok);
  const Answer got = call(*dispatcher, "get_config");
  ASSERT_TRUE(got.ok);
  const Config c = reply_config_of(got);
  // All three edits are present: the new entry stands first, a is gone, and the theme set at the
  // start is still there.
  EXPECT_EQ(ids(c), (std::vector<std::string>{"from-engine", "b", "c", "d", "e", "f"}));
  EXPECT_EQ(c.settings.ui_theme, kr::core::UiTheme::light);
}

TEST_F(ConfigCommandsTest, ReadingTheConfigurationWritesMissingBuiltinPackagesAndStoresTheirPaths) {
  const fs::path builtin_dir = storage() / kr::core::kBuiltinFolderName;
  const std::size_t builtins = kr::core::builtin_wallpapers().size();
  // With no built-in wallpapers, the count comparison and the loops below would pass without
  // checking anything.
  ASSERT_GT(builtins, 0u);
  ASSERT_FALSE(fs::exists(builtin_dir));
  const Answer got = call(*dispatcher, "get_config");
  ASSERT_TRUE(got.ok) << got.payload;
  std::size_t packages = 0;
  // Adding the comparison's result counts 1 for each file with the package extension.
  for (const auto& e : fs::directory_iterator(builtin_dir)) packages += e.path().extension() == ".krp";
  EXPECT_EQ(packages, builtins);
  // The paths have to be in the reply as well as on disk, so a caller need not ask a second time.
  for (const Config& c : {reply_config_of(got), stored()}) {
    for (const auto& w : c.wallpapers) {
      if (!w.builtin) continue;
      EXPECT_EQ(w.path.parent_path(), builtin_dir) << w.id;
      EXPECT_TRUE(fs::is_regular_file(w.path)) << w.id;
    }
  }
  EXPECT_EQ(ids(stored()), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"})) << "the user's entries stay";
  EXPECT_TRUE(engine.calls().empty());

  // A second read finds everything in place and leaves config.json as it is.
  const std::string bytes = config_bytes();
  ASSERT_TRUE(call(*dispatcher, "get_config").ok);
  // Comparing bytes shows whether the file was rewritten with a different result, even one that
  // loads the same.
  EXPECT_EQ(config_bytes(), bytes);
}

TEST_F(ConfigCommandsTest, OpeningTheStorageFolderWritesItsBuiltinPackagesWithoutSavingTheirPaths) {
  const std::string bytes = config_bytes();
  ASSERT_EQ(call(*dispatcher, "open_wallpaper_dir").payload, "null");
  const fs::path builtin_dir = storage() / kr::core::kBuiltinFolderName;
  std::size_t packages = 0;
  for (const auto& e : fs::directory_iterator(builtin_dir)) packages += e.path().extension() == ".krp";
  EXPECT_EQ(packages, kr::core::builtin_wallpapers().size());
  // Here the packages are written, but their paths are not stored, unlike with get_config.
  EXPECT_EQ(config_bytes(), bytes);
}

TEST_F(ConfigCommandsTest, InstallationFactsMonitorsAndTheStorageFolder) {
  const Answer info = call(*dispatcher, "app_info");
  ASSERT_TRUE(info.ok);
  const auto v = json::parse(info.payload);
  ASSERT_TRUE(v);
  std::vector<std::string> keys;
  for (const auto& m : *v->if_object()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "eula", "dataDir", "wallpaperDir", "defaultWallpaperDir",
                                            "exeDir", "platform"}));
  EXPECT_EQ(*v->find("version")->if_string(), kr::core::program_version);
  EXPECT_EQ(*v->find("platform")->if_string(), "windows");
  EXPECT_EQ(*v->find("eula")->if_string(), eula_text());
  EXPECT_TRUE(eula_text().starts_with("# Korvendal"));
  EXPECT_EQ(*v->find("wallpaperDir")->if_string(), storage().string());
  EXPECT_EQ(*v->find("dataDir")->if_string(), (root() / "data" / "Korvendal").string());

  // Compared as text, which fixes the key order and the escaping: each backslash of the id appears
  // doubled.
  EXPECT_EQ(call(*dispatcher, "list_monitors").payload,
            R"([{"id":"\\\\.\\DISPLAY1","name":"Dell","x":-1920,"y":0,"w":1920,"h":1080,"refreshHz":144,)"
            R"("primary":true,"hdrSupported":true}])");

  EXPECT_EQ(call(*dispatcher, "open_wallpaper_dir").payload, "null");
  // The recorder notes program and argument as one line. There is a single launch, so none of the
  // earlier calls in this test started anything.
  EXPECT_EQ(launcher->launches(), (std::vector<std::string>{"xdg-open " + storage().string()}));
  // From here on launches fail, and the command puts its own prefix before the launcher's text.
  launcher->launch_error = "No such file or directory";
  EXPECT_EQ(call(*dispatcher, "open_wallpaper_dir").payload, "无法打开壁纸目录: No such file or directory");
}

}  // namespace
}  // namespace kr::app
