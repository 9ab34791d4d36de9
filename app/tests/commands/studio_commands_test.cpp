// Studio works, web pages and snapshots on a data and storage folder of the
// test's own, with a scripted engine.
#include "kr/app/commands/studio_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "kr/core/json/json.hpp"
#include "kr/core/model/text.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/update/base64url.hpp"
#include "kr/testing/run_program.hpp"
#include "support/command_calls.hpp"
#include "support/fake_services.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
namespace json = kr::core::json;
using kr::core::Config;
using testing::call;

// Writes the members as the compact JSON text that a command takes as its arguments.
std::string object(std::initializer_list<json::Member> members) {
  return json::write_compact(json::Value(json::Object(members)));
}

// The config written in SetUp sends packages and thumbnails to storage(), while the library itself
// lives under the data folder. Tests compare the reply, the reloaded library and the files with
// each other.
class StudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must come before the config is persisted, since that write already goes to the folder named
    // here.
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    Config c;
    c.settings.wallpaper_dir = storage().string();
    // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
    // against a missing config.
    ASSERT_TRUE(kr::core::persist_config_locked(c));
    // Saving a work pings the engine and then asks it to reload, so both methods need an answer
    // before a test begins.
    engine.answer_ping();
    engine.script["reload"] = json::Value();
    services.engine = engine.request();
    CommandTable table;
    register_studio_commands(table, services);
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }
  fs::path root() const { return fs::path(dir.path()); }
  fs::path storage() const { return root() / "storage"; }
  // [config, item] of a save_creative_wallpaper reply.
  static std::pair<Config, kr::core::WallpaperItem> saved(const testing::Answer& a) {
    auto reply = json::parse(a.payload);
    EXPECT_TRUE(a.ok && reply && reply->if_array() && reply->if_array()->size() == 2) << a.payload;
    // ASSERT cannot be used in a function that returns a value. The check above only records the
    // failure, and this line keeps the code below from dereferencing a reply that is not there.
    if (!a.ok || !reply || !reply->if_array()) return {};
    return {*kr::core::config_from_value((*reply->if_array())[0]),
            *kr::core::from_json_value<kr::core::WallpaperItem>((*reply->if_array())[1])};
  }
  // Reads the library again from disk and keeps its order, which lets a test see whether a work
  // was replaced in place or moved. Built-in wallpapers are left out.
  std::vector<std::string> library_ids() const {
    std::vector<std::string> ids;
    for (const auto& w : kr::core::load_config_locked().wallpapers) {
      if (!w.builtin) ids.push_back(w.id);
    }
    return ids;
  }

  kr::testing::TempDir dir;
  // Declared ahead of services and dispatcher, which use its request(), so it outlives both of
  // them.
  testing::ScriptedEngine engine;
  CommandServices services;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST(DataUrl, TheTextAfterTheLastOrFirstCommaOrAllOfItIsStrictBase64) {
  struct Case {
    const char* text;
    const char* after_last;   // nullptr: refused
    const char* after_first;  // the studio's and the snapshot's reading
  };
  // In "data:a,b;base64,aGk=" the last comma leaves "aGk=", which is "hi". The first comma leaves
  // "b;base64,aGk=", and its semicolon and comma are outside the alphabet, so that reading is
  // refused.
  const Case cases[] = {
      {"data:image/png;base64,aGk=", "hi", "hi"},
      {"aGk=", "hi", "hi"},                              // no comma: all of it
      {"data:a,b;base64,aGk=", "hi", nullptr},           // which comma counts
      {"data:image/png;base64,aGk", nullptr, nullptr},   // padding of the final group is required
      {"data:image/png;base64,aG!=", nullptr, nullptr},  // not the alphabet
      {"data:image/png;base64,aGk=,", "", nullptr},      // nothing after the last comma
      {"aGk= ", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Each text is decoded twice, once per rule, against its own expected result.
    for (const auto& [comma, want] :
         {std::pair{kr::core::DataUrlComma::last, c.after_last}, std::pair{studio_data_url_comma, c.after_first}}) {
      auto bytes = kr::core::decode_data_url(c.text, comma);
      // Fatal, because the bytes are dereferenced next. An expected "" is a successful decode of
      // nothing and differs from nullptr, which is a refusal.
      ASSERT_EQ(bytes.has_value(), want != nullptr)
          << c.text << (comma == kr::core::DataUrlComma::last ? " last" : " first");
      if (want != nullptr) {
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), want) << c.text;
      }
    }
  }
}

TEST_F(StudioTest, AStudioWorkIsSavedThenReplacedInPlaceKeepingWhatTheUserSet) {
  auto [config, item] = saved(call(*dispatcher, "save_creative_wallpaper",
                                   object({{"title", "  Dusk  "},
                                           {"kind", "shader"},
                                           {"tags", json::Array{"a"}},
                                           {"shader", nullptr},
                                           {"thumbnailBase64", "data:image/png;base64,UE5H"}})));
  // A UUID in text form has 32 hex digits and 4 hyphens.
  ASSERT_EQ(item.id.size(), 36u) << "a new UUID";
  // The spaces around the title are trimmed before it is stored and before it names the package.
  EXPECT_EQ(item.title, "Dusk");
  EXPECT_EQ(item.codec, "实时渲染");
  // The request gives neither a size nor a frame rate; these are the values a studio work gets by
  // itself.
  EXPECT_EQ(item.width, 3840u);
  EXPECT_EQ(item.fps, 60.0f);
  // The package is named after the title and the thumbnail after the id. A rename therefore moves
  // the package but leaves the thumbnail's path valid.
  EXPECT_EQ(item.path, storage() / "studio" / "Dusk.krp");
  EXPECT_TRUE(fs::exists(item.path));
  EXPECT_EQ(item.thumbnail, storage() / "thumbs" / (item.id + ".png"));
  EXPECT_EQ(kr::testing::slurp(item.thumbnail->string()), "PNG");
  EXPECT_EQ(library_ids(), std::vector<std::string>{item.id});
  EXPECT_EQ(engine.methods(), (std::vector<std::string>{"ping", "reload"}));
  // The ping carries a short timeout of its own, so an engine that does not answer cannot hold up
  // the save for long.
  EXPECT_EQ(engine.calls()[0].timeout, std::chrono::milliseconds(400));

  // The user marks it, adjusts it, uses it; another work lands in front.
  ASSERT_TRUE(kr::core::update_config_locked([&](Config& c) {
    c.wallpapers[0].favorite = true;
    c.wallpapers[0].adjustments.zoom = 1.5f;
    c.wallpapers[0].last_used_at = "2026-01-01T00:00:00+00:00";
    kr::core::WallpaperItem other;
    other.id = "other";
    c.wallpapers.insert(c.wallpapers.begin(), other);
  }));
  const std::string first_added = item.added_at;
  // Saved again under its id, renamed, with a thumbnail that does not decode.
  auto [config2, again] = saved(call(*dispatcher, "save_creative_wallpaper",
                                     object({{"id", item.id},
                                             {"title", "Night"},
                                             {"kind", "scene"},
                                             {"tags", json::Array{}},
                                             {"thumbnailBase64", "not base64"}})));
  EXPECT_EQ(again.id, item.id);
  EXPECT_TRUE(again.favorite);
  EXPECT_EQ(again.adjustments.zoom, 1.5f);
  EXPECT_EQ(again.last_used_at, "2026-01-01T00:00:00+00:00");
  EXPECT_EQ(again.codec, "动态场景");
  // The save succeeds although the new image is unusable, and the entry keeps its old image
  // instead of losing it.
  EXPECT_EQ(again.thumbnail, item.thumbnail) << "the earlier thumbnail stays";
  // Equality is allowed because both saves may carry the same time. The times are compared as
  // text.
  EXPECT_GE(again.added_at, first_added);
  EXPECT_EQ(library_ids(), (std::vector<std::string>{"other", item.id})) << "replaced in place";
  EXPECT_EQ(again.path, storage() / "studio" / "Night.krp");
  EXPECT_FALSE(fs::exists(storage() / "studio" / "Dusk.krp")) << "the renamed work's old package went";
  // The config in the reply is the one that was stored, so the caller need not load it again.
  EXPECT_EQ(config2, kr::core::load_config_locked());
}

TEST_F(StudioTest, PackagesAreNamedPerWorkAndIdsMustBeSafe) {
  auto save = [&](std::initializer_list<json::Member> m) {
    return call(*dispatcher, "save_creative_wallpaper", object(m));
  };
  auto [c1, a] = saved(save({{"id", "w1"}, {"title", "Same"}, {"kind", "shader"}, {"tags", json::Array{}}}));
  auto [c2, b] = saved(save({{"id", "w2"}, {"title", "Same"}, {"kind", "shader"}, {"tags", json::Array{}}}));
  EXPECT_EQ(a.path, storage() / "studio" / "Same.krp");
  // Same.krp already belongs to w1, so the second work adds its id to the name instead of
  // overwriting it.
  EXPECT_EQ(b.path, storage() / "studio" / "Same-w2.krp") << "two works of one title never share a package";
  EXPECT_TRUE(fs::exists(a.path));
  EXPECT_TRUE(fs::exists(b.path));
  // Saving the first again keeps its own name.
  auto [c3, a2] = saved(save({{"id", "w1"}, {"title", "Same"}, {"kind", "shader"}, {"tags", json::Array{}}}));
  // A work's own package is no clash with itself. Otherwise each further save would move it to a
  // new name.
  EXPECT_EQ(a2.path, a.path);
  // Nothing of the title is left: the id names it; a blank title has the default title.
  auto [c4, dots] = saved(save({{"id", "w3"}, {"title", "..."}, {"kind", "shader"}, {"tags", json::Array{}}}));
  // Dots alone leave no usable file name, so the package falls back to w3, the id.
  EXPECT_EQ(dots.path, storage() / "studio" / "w3.krp");
  auto [c5, blank] = saved(save({{"id", "w4"}, {"title", "  "}, {"kind", "scene"}, {"tags", json::Array{}}}));
  // The default title is filled in before the package is named, so the file carries it too.
  EXPECT_EQ(blank.title, "自定义作品");
  EXPECT_EQ(blank.path, storage() / "studio" / "自定义作品.krp");

  // A package that cannot be written leaves the entry without one and the
  // earlier package in place.
  fs::create_directories(storage() / "studio" / "Blocked.krp");
  // A folder already sits at the target path, so no file can be written there. The save still
  // answers with an entry, but its path is empty.
  auto [c6, blocked] = saved(save({{"id", "w1"}, {"title", "Blocked"}, {"kind", "shader"}, {"tags", json::Array{}}}));
  EXPECT_TRUE(blocked.path.empty());
  // The package from the earlier save is still there: a failed write must not cost the user the
  // last good one.
  EXPECT_TRUE(fs::exists(a.path));

  const std::size_t before = library_ids().size();
  // The ids cover both kinds of slash, a space and the parent folder's name, since an id becomes
  // part of file names.
  for (const char* id : {"../escape", "a/b", "x y", "..", "thumbs\\x"}) {
    // The thumbnail is included because its path is built from the id. "../escape" would give
    // thumbs/../escape.png, which is escape.png in the storage folder, and ".." would give
    // thumbs/..png; the last two checks look for exactly those files.
    const auto answer =
        save({{"id", id}, {"title", "T"}, {"kind", "shader"}, {"tags", json::Array{}}, {"thumbnailBase64", "UE5H"}});
    EXPECT_FALSE(answer.ok) << id;
    EXPECT_EQ(answer.payload, std::string("壁纸 ID 含有不允许的字符: ") + id);
  }
  // A refused id must leave the library as it was.
  EXPECT_EQ(library_ids().size(), before);
  EXPECT_FALSE(fs::exists(storage() / "escape.png"));
  EXPECT_FALSE(fs::exists(storage() / "thumbs" / "..png"));
}

TEST_F(StudioTest, WebPagesByTheirRules) {
  struct Case {
    std::string url;
    const char* title;  // nullptr: absent
    const char* answer_or_title;
    bool ok;
  };
  const std::string long_tail(2048 - std::string("https://a.io/").size(), 'x');
  const Case cases[] = {
      {"  https://example.com/page?q=1  ", nullptr, "example.com", true},
      {"http://http://host.io", nullptr, "host.io", true},
      {"https://example.com", "  My page ", "My page", true},
      {"https://example.com", "   ", "example.com", true},
      {"https://a.io/" + long_tail, nullptr, "a.io", true},
      {"https://a.io/" + long_tail + "x", nullptr, "网页链接长度超过限制", false},
      {"HTTPS://example.com", nullptr, "网页壁纸链接必须以 https:// 或 http:// 开头", false},
      {"ftp://example.com", nullptr, "网页壁纸链接必须以 https:// 或 http:// 开头", false},
      {"javascript:alert(1)", nullptr, "网页壁纸链接必须以 https:// 或 http:// 开头", false},
  };
  for (const Case& c : cases) {
    // The list needs a name here: the array behind a braced list lives as long as the variable it
    // initialises. An absent title is replaced by "" because a string cannot be built from
    // nullptr; the call below then leaves the member out.
    std::initializer_list<json::Member> with_title = {{"url", c.url}, {"title", c.title ? c.title : ""}};
    const auto answer = call(*dispatcher, "import_web_url", c.title ? object(with_title) : object({{"url", c.url}}));
    // The URL is cut to 40 characters so that a failure on the long rows stays readable.
    ASSERT_EQ(answer.ok, c.ok) << c.url.substr(0, 40) << ": " << answer.payload;
    if (!c.ok) {
      EXPECT_EQ(answer.payload, c.answer_or_title);
      continue;
    }
    // The reply is the whole config, and a new page stands at the front of the library.
    const auto w = kr::core::read_config_json(answer.payload)->wallpapers.front();
    EXPECT_EQ(w.title, c.answer_or_title);
    // The path field holds the URL itself, trimmed but otherwise unchanged.
    EXPECT_EQ(w.path.string(), std::string(kr::core::trim_white_space(c.url)));
    EXPECT_EQ(w.kind, kr::core::WallpaperKind::web);
    EXPECT_EQ(w.tags, (std::vector<std::string>{"网页", "在线"}));
    // The prefix "web-" and ten more characters.
    EXPECT_EQ(w.id.size(), 14u);
    EXPECT_EQ(w.id.rfind("web-", 0), 0u);
  }
  const auto ids = library_ids();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "one URL twice gives two ids";
  EXPECT_TRUE(engine.calls().empty()) << "a web page is only in the library";
}

TEST_F(StudioTest, SnapshotsAreDecodedAndWrittenWhereChosen) {
  const fs::path out = root() / "snap.png";
  // No comma in the text, so the whole of it is the payload; UE5H decodes to the three bytes PNG.
  EXPECT_EQ(call(*dispatcher, "save_snapshot_png", object({{"dataUrl", "UE5H"}, {"outPath", out.string()}})).payload,
            "null");
  EXPECT_EQ(kr::testing::slurp(out.string()), "PNG");
  auto answer = call(*dispatcher, "save_snapshot_png", object({{"dataUrl", "data:,UE5"}, {"outPath", out.string()}}));
  // Three characters are not a full group of four. Decoding comes before writing, so the earlier
  // file keeps its bytes.
  EXPECT_EQ(answer.payload, "快照图片解码失败: invalid input length 3");
  EXPECT_EQ(kr::testing::slurp(out.string()), "PNG");
  // The payload starts after the first comma.
  answer =
      call(*dispatcher, "save_snapshot_png", object({{"dataUrl", "data:a,b;base64,UE5I"}, {"outPath", out.string()}}));
  // After the first comma the payload is "b;base64,UE5I", which does not decode. Read from the
  // last comma it would decode to PNH and overwrite the file, which the next check would notice.
  EXPECT_EQ(answer.payload.rfind("快照图片解码失败: ", 0), 0u) << answer.payload;
  EXPECT_EQ(kr::testing::slurp(out.string()), "PNG");
  answer = call(*dispatcher, "save_snapshot_png",
                object({{"dataUrl", "UE5H"}, {"outPath", (root() / "none" / "x.png").string()}}));
  // The folder "none" does not exist, and saving does not create it; the write fails with its own
  // prefix.
  EXPECT_EQ(answer.payload.rfind("保存快照失败: ", 0), 0u) << answer.payload;
}

}  // namespace
}  // namespace kr::app
