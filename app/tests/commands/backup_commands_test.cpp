// Backups of the settings part of the configuration, on a data folder of
// the test's own with a scripted engine.
#include "kr/app/commands/backup_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kr/core/json/json.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"
#include "support/fake_services.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using kr::core::Config;
using testing::call;

// The id also serves as title and file name, so items start out alike and differ only in the
// adjustments a test sets afterwards. Two calls with the same id give two separate items that
// share it, which the fixture needs for "zoomed".
kr::core::WallpaperItem item(const std::string& id) {
  kr::core::WallpaperItem w;
  w.id = id;
  w.title = id;
  w.path = "/media/" + id + ".mp4";
  return w;
}

// Goes through the JSON writer instead of pasting text together, so characters in the path that
// need escaping still give valid arguments.
std::string args(const char* key, const fs::path& p) {
  return json::write_compact(json::Value(json::Object{{key, p.string()}}));
}

class BackupTest : public ::testing::Test {
 protected:
  // The two variables are set before the first store call, because the configuration is saved and
  // later loaded under XDG_DATA_HOME. The table is complete before it is moved into the
  // dispatcher.
  void SetUp() override {
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root() / "config").c_str(), 1);
    Config c;
    c.wallpapers = {item("plain"), item("rate102"), item("rate1005"), item("zoomed"), item("muted"), item("zoomed")};
    // The two rates lie on either side of what the export regards as a change from normal speed:
    // 1.02 is exported, 1.005 is left out.
    c.wallpapers[1].adjustments.playback_rate = 1.02f;
    c.wallpapers[2].adjustments.playback_rate = 1.005f;
    c.wallpapers[3].adjustments.zoom = 1.5f;
    c.wallpapers[4].adjustments.mute_override = true;
    c.wallpapers[5].adjustments.zoom = 2.0f;  // a later item with the same id wins
    c.assignments.push_back({"*", "plain", kr::core::FitMode::cover});
    c.settings.fps_limit = 30;
    c.playlists.push_back({"p1", "list", {"plain"}, 600, true});
    c.schedule.playlist_enabled = true;
    c.active_profile_id = "none";
    // A fatal failure here makes gtest skip the test body, so no test goes on to use a dispatcher
    // that was never created.
    ASSERT_TRUE(kr::core::persist_config_locked(c));

    services.engine = engine.request();
    CommandTable table;
    register_backup_commands(table, services);
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }
  fs::path root() const { return fs::path(dir.path()); }
  fs::path config_file() const { return root() / "data" / "Korvendal" / "config.json"; }

  // Members are destroyed in reverse order: the dispatcher goes first, then the services and the
  // scripted engine, and the folder they work on last.
  kr::testing::TempDir dir;
  testing::ScriptedEngine engine;
  CommandServices services;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(BackupTest, ExportWritesThePayloadInItsKeyOrderWithOnlyAdjustmentsThatMatter) {
  const fs::path out = root() / "backup.json";
  ASSERT_EQ(call(*dispatcher, "export_config_backup", args("outPath", out)).payload, "null");
  const std::string text = kr::testing::slurp(out.string());
  // A result of 0 from rfind with position 0 means the text starts with this prefix. It fixes the
  // two-space indentation and the first two keys, and stops before the time, which differs on each
  // run.
  EXPECT_EQ(text.rfind("{\n  \"version\": 1,\n  \"exportedAt\": \"", 0), 0u) << text.substr(0, 80);
  EXPECT_EQ(text.back(), '}') << "no line feed after the closing brace";
  const auto payload = json::parse(text);
  ASSERT_TRUE(payload && payload->if_object());
  std::vector<std::string> keys;
  for (const auto& m : *payload->if_object()) keys.push_back(m.key);
  // The keys are compared as a list in document order, so a reordered, added or missing key fails,
  // which lookups by name would not show.
  EXPECT_EQ(keys, (std::vector<std::string>{"version", "exportedAt", "settings", "playlists", "schedule", "profiles",
                                            "folders", "adjustmentsById"}));
  EXPECT_EQ(json::write_compact(*payload->find("profiles")), "[]");
  EXPECT_EQ(json::write_compact(*payload->find("folders")), "[]");
  EXPECT_EQ(*payload->find("settings")->find("fpsLimit")->as_u64(), 30u);
  EXPECT_TRUE(payload->find("exportedAt")->if_string()->ends_with("+00:00"));
  std::vector<std::string> ids;
  for (const auto& m : *payload->find("adjustmentsById")->if_object()) ids.push_back(m.key);
  // Sorted because the order of the ids is not part of what is checked here, unlike the order of
  // the top-level keys.
  std::sort(ids.begin(), ids.end());
  // The library holds six items of the test's own. "plain" has no adjustment, "rate1005" is too
  // close to normal speed, and the two "zoomed" items share one key, which leaves three ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"muted", "rate102", "zoomed"}));
  EXPECT_EQ(*payload->find("adjustmentsById")->find("zoomed")->find("zoom")->as_f64(), 2.0);

  // The parent folders do not exist, so the write fails, and the reply must carry the export's own
  // error prefix.
  const auto failed = call(*dispatcher, "export_config_backup", args("outPath", root() / "no" / "such" / "b.json"));
  EXPECT_EQ(failed.payload.rfind("导出配置备份失败: ", 0), 0u) << failed.payload;
}

TEST_F(BackupTest, ImportReplacesTheSettingsPartByItsRules) {
  const fs::path in = root() / "in.json";
  // The keys are out of order, "extra" is unknown, "exportedAt" is no date and the version is 7,
  // yet the import must accept all of it. "nobody" matches no item, so its adjustments are dropped
  // and the number of wallpapers stays the same.
  std::ofstream(in) << R"({
    "extra": {"ignored": true},
    "adjustmentsById": {"zoomed": {"zoom": 5, "brightness": 0.1}, "nobody": {"zoom": 2}},
    "schedule": {"playlistEnabled": false, "rotateOnStartup": true},
    "playlists": [{"id": "p2", "name": "new", "wallpaperIds": []}],
    "settings": {"fpsLimit": 144, "autostart": true},
    "profiles": [],
    "exportedAt": "whenever",
    "version": 7
  })";
  // Loaded from the store rather than kept from SetUp, so that both sides of the later comparisons
  // have gone through the same loading.
  const Config before = kr::core::load_config_locked();
  const auto answer = call(*dispatcher, "import_config_backup", args("inPath", in));
  ASSERT_TRUE(answer.ok) << answer.payload;
  const Config after = kr::core::load_config_locked();
  EXPECT_EQ(*kr::core::read_config_json(answer.payload), after) << "the reply is the saved document";

  EXPECT_EQ(after.settings.fps_limit, 144u);
  EXPECT_EQ(after.settings.volume, kr::core::Settings{}.volume) << "members missing from the backup take defaults";
  EXPECT_FALSE(after.settings.autostart) << "the Run value decides, not the backup";
  ASSERT_EQ(after.playlists.size(), 1u);
  EXPECT_EQ(after.playlists[0].id, "p2");
  EXPECT_TRUE(after.schedule.rotate_on_startup);
  EXPECT_EQ(after.profiles, before.profiles) << "an empty list leaves them";
  EXPECT_EQ(after.folders, before.folders);
  // Clamped into their ranges, on every item with the id.
  for (const auto& w : after.wallpapers) {
    if (w.id != "zoomed") continue;
    // Zoom 5 comes down to 2.5 and brightness 0.1 goes up to 0.4. The two items started with zooms
    // of 1.5 and 2.0 and end up equal.
    EXPECT_EQ(w.adjustments.zoom, 2.5f);
    EXPECT_EQ(w.adjustments.brightness, 0.4f);
  }
  // What a backup does not carry stays.
  EXPECT_EQ(after.wallpapers.size(), before.wallpapers.size());
  EXPECT_EQ(after.assignments, before.assignments);
  EXPECT_EQ(after.active_profile_id, before.active_profile_id);
  EXPECT_EQ(after.version, before.version);
  // No engine answered the ping: no reload, and the import still succeeded.
  EXPECT_EQ(engine.methods(), std::vector<std::string>{"ping"});
  EXPECT_EQ(engine.calls()[0].timeout, std::chrono::milliseconds(500));
}

TEST_F(BackupTest, AFailedImportChangesNothing) {
  // Compares raw bytes, so even a rewrite of the file with equal content but another layout would
  // be noticed.
  const std::string before = kr::testing::slurp(config_file().string());
  struct Case {
    const char* name;
    std::string content;
    const char* answer_prefix;
  };
  // Left without its closing brace and without a schedule, so that each case can append its own
  // damage.
  const std::string minimal = R"({"version":1,"exportedAt":"x","settings":{},"playlists":[])";
  // The first case writes no file at all. Bad UTF-8 and excess size count as read errors, while
  // the cases between them count as format errors. The last case puts backup_max_bytes letters
  // into one string, so the text around them pushes the file over the limit.
  const Case cases[] = {
      {"missing", "", "读取备份文件失败: "},
      {"no schedule", minimal + "}", "备份文件格式无效: missing field `schedule`"},
      {"twice", minimal + R"(,"schedule":{},"version":2})", "备份文件格式无效: duplicate field `version`"},
      {"trailing", minimal + R"(,"schedule":{}} x)", "备份文件格式无效: "},
      {"not utf-8", minimal + R"(,"schedule":{},"x":")" + "\xff\"}", "读取备份文件失败: "},
      {"too large", minimal + R"(,"schedule":{},"x":")" + std::string(backup_max_bytes, 'a') + "\"}",
       "读取备份文件失败: "},
  };
  for (const Case& c : cases) {
    const fs::path in = root() / "damaged.json";
    fs::remove(in);
    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before the command reads it.
    if (std::string(c.name) != "missing") std::ofstream(in, std::ios::binary) << c.content;
    const auto answer = call(*dispatcher, "import_config_backup", args("inPath", in));
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.payload.rfind(c.answer_prefix, 0), 0u) << c.name << ": " << answer.payload;
  }
  EXPECT_EQ(kr::testing::slurp(config_file().string()), before);
  // Not even a ping goes out when the backup is refused.
  EXPECT_TRUE(engine.calls().empty());
}

TEST_F(BackupTest, AnExportImportsBackToTheSameSettings) {
  const fs::path out = root() / "round.json";
  ASSERT_TRUE(call(*dispatcher, "export_config_backup", args("outPath", out)).ok);
  const Config before = kr::core::load_config_locked();
  // With the ping answered, the import goes on to a reload, which the other import test never
  // reaches.
  engine.answer_ping();
  engine.script["reload"] = json::Value();
  ASSERT_TRUE(call(*dispatcher, "import_config_backup", args("inPath", out)).ok);
  const Config after = kr::core::load_config_locked();
  EXPECT_EQ(after.settings, before.settings);
  EXPECT_EQ(after.playlists, before.playlists);
  EXPECT_EQ(after.schedule, before.schedule);
  EXPECT_EQ(after.wallpapers[1].adjustments, before.wallpapers[1].adjustments);
  EXPECT_EQ(engine.methods(), (std::vector<std::string>{"ping", "reload"}));
}

}  // namespace
}  // namespace kr::app
