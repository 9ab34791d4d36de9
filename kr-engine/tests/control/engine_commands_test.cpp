// The control-channel methods and the operations they share with tray and hotkeys.
#include "kr/engine/control/engine_commands.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>

#include <fstream>

#include "kr/core/model/version.hpp"
#include "kr/testing/run_program.hpp"
#include "support/engine_fakes.hpp"
#include "support/log_capture.hpp"
#include "support/picture_files.hpp"

namespace kr::engine {
namespace {

namespace json = kr::core::json;
using kr::core::Assignment;
using kr::core::Config;
using kr::core::FitMode;
using kr::core::LayoutMode;
using kr::core::WallpaperKind;
using test::item;

// Sends a method through handle_engine_command and compares the answer as text. The loop flags are
// kept across calls within one test, so a flag that a command has set stays visible until the test
// ends.
struct OpsFixture : test::EngineFixture {
  IpcResponse call(std::string method, json::Value params = {}) {
    EngineCommand cmd;
    // Any fixed number would do; reply() checks that the answer brings it back.
    cmd.id = 42;
    cmd.method = std::move(method);
    cmd.params = std::move(params);
    return handle_engine_command(ctx, cmd, loop);
  }
  static json::Value obj(std::initializer_list<std::pair<std::string_view, json::Value>> members) {
    json::Value v = json::Value::object();
    for (const auto& [k, val] : members) v[k] = val;
    return v;
  }
  std::string reply(const IpcResponse& r) {
    EXPECT_EQ(r.id, 42u);
    if (r.error) return "error: " + *r.error;
    // Sorted keys make the text independent of the order in which members were added. A reply with
    // neither error nor result reads as null.
    return r.result ? json::write_compact(*r.result, json::KeyOrder::sorted) : "null";
  }
  LoopControl loop;
};

TEST_F(OpsFixture, PauseParamsTable) {
  struct Case {
    bool paused_before;
    json::Value params;
    std::string answer;
  };
  // The expected end times build on this one reading: 30 minutes is t + 1,800,000 ms.
  const std::uint64_t t = clock.ms;
  const auto until = [&](std::uint64_t minutes) { return std::to_string(t + minutes * 60'000); };
  // Minutes without a paused member mean a pause, and 5000 minutes are cut to one day, 1440. Zero,
  // negative, fractional or null minutes pause without an end. Empty or null params release a
  // paused engine, and an explicit false wins over minutes.
  const Case cases[] = {
      {false, obj({{"paused", true}, {"minutes", 30}}), R"({"paused":true,"pausedUntilMs":)" + until(30) + "}"},
      {false, obj({{"minutes", 5000}}), R"({"paused":true,"pausedUntilMs":)" + until(1440) + "}"},
      {false, obj({{"paused", true}}), R"({"paused":true,"pausedUntilMs":null})"},
      {false, obj({{"minutes", 0}}), R"({"paused":true,"pausedUntilMs":null})"},
      {true, obj({}), R"({"paused":false,"pausedUntilMs":null})"},
      {true, json::Value(), R"({"paused":false,"pausedUntilMs":null})"},
      {true, obj({{"paused", false}, {"minutes", 30}}), R"({"paused":false,"pausedUntilMs":null})"},
      {false, obj({{"paused", true}, {"minutes", -5}}), R"({"paused":true,"pausedUntilMs":null})"},
      {false, obj({{"paused", true}, {"minutes", 2.5}}), R"({"paused":true,"pausedUntilMs":null})"},
      {false, obj({{"paused", true}, {"minutes", json::Value()}}), R"({"paused":true,"pausedUntilMs":null})"},
  };
  for (const Case& c : cases) {
    // A paused start also gets an old end time of 1, so a null in the answer shows that it was
    // cleared.
    state.flags.pause = {c.paused_before ? std::optional<std::uint64_t>(1) : std::nullopt, c.paused_before};
    EXPECT_EQ(reply(call("pause", c.params)), c.answer) << json::write_compact(c.params);
    // Unlike mute and reload, a pause leaves this flag alone.
    EXPECT_FALSE(loop.reapply);
  }
}

TEST_F(OpsFixture, MuteTogglesAndSavesAndSurvivesAFailedSave) {
  store.file.settings.audio = true;
  // The stored file and the engine's copy are separate objects. They start out equal so that the
  // failed save below can drive them apart.
  state.config = std::make_shared<kr::core::Config>(store.file);
  // Without params the command toggles, so audio that was on becomes muted.
  EXPECT_EQ(reply(call("mute")), R"({"muted":true})");
  EXPECT_FALSE(store.file.settings.audio);
  EXPECT_FALSE(state.config->settings.audio);
  EXPECT_TRUE(loop.reapply);

  store.fail = true;
  EXPECT_EQ(reply(call("mute", obj({{"muted", false}}))), R"({"muted":false})");
  EXPECT_FALSE(store.file.settings.audio) << "nothing saved";
  EXPECT_TRUE(state.config->settings.audio) << "the engine's copy changes anyway";
  // The whole log is compared, so the first, successful mute must have written nothing.
  EXPECT_EQ(test::LogCapture::instance().lines(),
            std::vector<std::string>{"[WARN] [kr_engine::platform::windows::engine] 引擎保存配置失败 (mute): IO error: "
                                     "另一个程序正在使用此文件，进程无法访问。 (os error 32)"});
}

TEST_F(OpsFixture, NextAdvancesAnExistingPlaylistAndOtherwiseTheAssignments) {
  store.file.schedule.playlist_enabled = true;
  store.file.schedule.active_playlist_id = "p";
  store.file.playlists.push_back({"p", "P", {"a", "b"}, 60, false});
  state.config = std::make_shared<kr::core::Config>(store.file);
  EXPECT_EQ(reply(call("next")), R"({"ok":true})");
  // The playlist advances by an offset held in memory, which is why no save is counted.
  EXPECT_EQ(state.playlist_offset, 1u);
  EXPECT_EQ(store.saves, 0);

  // An empty or missing playlist is not active: the assignments move instead.
  for (auto playlist : {std::vector<std::string>{}, std::vector<std::string>{"gone"}}) {
    // The first pass keeps the active id but has no items; the second has an item but under
    // another id, so the active one is not found.
    store.file.playlists = {{playlist.empty() ? "p" : "other", "P", playlist, 60, false}};
    store.file.assignments.clear();
    state.config = std::make_shared<kr::core::Config>(store.file);
    // The stored assignments are empty, so the next item comes from what was last applied: b leads
    // to c. The applied fit is not carried over, and the new assignment uses cover.
    state.applied_assignments = {{"*", "b", FitMode::contain}};
    call("next");
    // Still the 1 from the first call: the offset must not move when the assignments do.
    EXPECT_EQ(state.playlist_offset, 1u);
    ASSERT_EQ(store.file.assignments.size(), 1u);
    EXPECT_EQ(store.file.assignments[0], (Assignment{"*", "c", FitMode::cover}));
    EXPECT_EQ(state.config->assignments, store.file.assignments);
  }
}

TEST_F(OpsFixture, NextWithNothingShownStartsAtTheFirstItemAndFailuresChangeNothing) {
  state.config = std::make_shared<kr::core::Config>(store.file);
  call("next");
  EXPECT_EQ(store.file.assignments, (std::vector<Assignment>{{"*", "a", FitMode::cover}}));
  store.fail = true;
  // A copy of the value, not of the pointer, so that a change made in place would show as well.
  const Config before = *state.config;
  // The answer is ok although the save fails; the failure shows only in the log.
  EXPECT_EQ(reply(call("next")), R"({"ok":true})");
  EXPECT_EQ(*state.config, before);
  EXPECT_EQ(test::LogCapture::instance().lines().size(), 1u);
}

TEST_F(OpsFixture, NextPerMonitorMovesEveryAssignment) {
  store.file.layout = LayoutMode::perMonitor;
  store.file.assignments = {{"DP-1", "a", FitMode::cover}, {"DP-2", "c", FitMode::contain}};
  state.config = std::make_shared<kr::core::Config>(store.file);
  call("next");
  // Each monitor moves on from its own item: a goes to b, while c is the last of the three and
  // wraps round to a.
  EXPECT_EQ(store.file.assignments[0].wallpaper_id, "b");
  EXPECT_EQ(store.file.assignments[1].wallpaper_id, "a");
}

TEST_F(OpsFixture, RandomPerMonitorNeverRepeatsAndNeverKeepsTheCurrentItem) {
  store.file.layout = LayoutMode::perMonitor;
  for (std::uint64_t t = 0; t < 200; ++t) {
    // Set anew in each round so that the current items are known to be a and b. With three items
    // this leaves b or c for the first monitor and a or c for the second, and never the same for
    // both.
    store.file.assignments = {{"DP-1", "a", FitMode::cover}, {"DP-2", "b", FitMode::cover}};
    state.config = std::make_shared<kr::core::Config>(store.file);
    // Changes the clock's part of the seed from round to round; the request count is not reset and
    // changes the other part.
    time.unix_secs = static_cast<std::int64_t>(t * 7919);
    call("random");
    const auto& as = store.file.assignments;
    EXPECT_NE(as[0].wallpaper_id, "a");
    EXPECT_NE(as[1].wallpaper_id, "b");
    EXPECT_NE(as[0].wallpaper_id, as[1].wallpaper_id);
  }
  store.file.layout = LayoutMode::clone;
  // With a single item there is no other to draw, so the rule against keeping the current one
  // gives way.
  store.file.wallpapers = {item("only")};
  store.file.assignments = {{"*", "only", FitMode::cover}};
  state.config = std::make_shared<kr::core::Config>(store.file);
  call("random");
  EXPECT_EQ(store.file.assignments[0].wallpaper_id, "only");
}

TEST_F(OpsFixture, RandomPerMonitorDrawsFromTheRequestCountAndTheClock) {
  // seed = count x 0x9E3779B97F4A7C15 ^ secs x 0x9E3779B1; assignment k draws
  // with seed + (k + 1) x 0x9E3779B97F4A7C15 through the model's SplitMix64
  // draw. Expected picks worked out from those rules apart from the program (count 2).
  struct Case {
    std::int64_t secs;
    std::string first, second;
  };
  // At 0 seconds the clock's part of the seed is zero and the count alone decides.
  const Case cases[] = {{0, "f", "e"}, {12345, "f", "e"}, {99999, "c", "e"}, {1'700'000'000, "e", "f"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secs);
    store.file.layout = LayoutMode::perMonitor;
    store.file.wallpapers = {item("a"), item("b"), item("c"), item("d"), item("e"), item("f")};
    store.file.assignments = {{"DP-1", "a", FitMode::cover}, {"DP-2", "b", FitMode::cover}};
    state.config = std::make_shared<kr::core::Config>(store.file);
    // The command raises the counter before drawing, so 1 here gives the count of 2 behind the
    // expected picks.
    state.random_counter = 1;
    time.unix_secs = c.secs;
    call("random");
    EXPECT_EQ(state.random_counter, 2u);
    EXPECT_EQ(store.file.assignments[0].wallpaper_id, c.first);
    EXPECT_EQ(store.file.assignments[1].wallpaper_id, c.second);
  }
}

TEST_F(OpsFixture, ToggleIconsFlipsAndSavesEvenWithoutAnIconList) {
  state.config = std::make_shared<kr::core::Config>(store.file);
  EXPECT_EQ(reply(call("toggle_icons")), R"({"iconsHidden":true})");
  EXPECT_FALSE(desktop.icons_visible);
  EXPECT_TRUE(store.file.settings.hide_desktop_icons);
  // The next toggle has no list to act on. The reply and the saved setting still flip; the
  // desktop's own flag is not checked.
  desktop.icon_list_exists = false;
  EXPECT_EQ(reply(call("toggle_icons")), R"({"iconsHidden":false})");
  EXPECT_FALSE(store.file.settings.hide_desktop_icons);
}

TEST_F(OpsFixture, UnknownMethodsShutdownAndReload) {
  // Method names match by exact case: Ping is unknown while ping answers.
  EXPECT_EQ(reply(call("Ping")), "error: 未知命令: Ping");
  EXPECT_EQ(reply(call("ping")), fmt::format(R"({{"version":"{}"}})", kr::core::program_version));
  EXPECT_EQ(reply(call("reload")), R"({"ok":true})");
  EXPECT_TRUE(loop.reapply);
  EXPECT_EQ(reply(call("shutdown")), R"({"ok":true})");
  EXPECT_FALSE(loop.running);
  // Comparing the whole log also shows that the unknown method, ping and reload write nothing.
  EXPECT_EQ(test::LogCapture::instance().lines(),
            std::vector<std::string>{"[INFO] [kr_engine::platform::windows::engine] 收到 shutdown 指令，准备退出"});
}

TEST_F(OpsFixture, TaskbarTakesValidParamsAndKeepsTheRest) {
  state.config = std::make_shared<kr::core::Config>(store.file);
  call("taskbar", obj({{"style", "blurDark"}, {"color", "#abcdef"}, {"opacity", 3}}));
  // The recorded call reads style number, colour, opacity. An opacity of 3 is limited to 1.
  EXPECT_EQ(taskbar.calls.back(), "2 #abcdef 1.00");
  call("taskbar", obj({{"style", "nope"}, {"opacity", 0.25}}));
  // An unknown style is dropped by itself: the earlier style and colour stay, and the valid
  // opacity beside it is still taken.
  EXPECT_EQ(taskbar.calls.back(), "2 #abcdef 0.25");
  json::Value one_key = json::Value::object();
  // A style may also arrive as an object whose one key is its name. The colour is a number here,
  // not a string, and is ignored.
  one_key["solid"] = json::Value();
  call("taskbar", obj({{"style", one_key}, {"color", 5}}));
  EXPECT_EQ(taskbar.calls.back(), "4 #abcdef 0.25");
  EXPECT_EQ(store.saves, 0) << "the engine saves nothing for the taskbar";
}

// The mount gives each surface its monitor's taskbar; a refresh takes the
// taskbar's new place and draws still pictures again only when one moved.
TEST_F(OpsFixture, TaskbarRectsAreSetAtMountAndFollowTheTaskbar) {
  kr::testing::TempDir dir;
  const auto file =
      test::write_picture(std::filesystem::path(dir.path()) / "pic.png", 2, 2, test::quadrant_pixels(2, 2)).string();
  store.file.wallpapers = {item("img", WallpaperKind::image, file), item("sh", WallpaperKind::shader)};
  store.file.layout = LayoutMode::perMonitor;
  store.file.assignments = {{"DP-1", "img", FitMode::cover}, {"DP-2", "sh", FitMode::cover}};
  const UnitRect bottom{0, 0.95f, 1, 0.05f};
  // The number picks the monitor: 0 reaches the first surface and 1920 the second.
  taskbar.rects = {{0, bottom}};
  build_surfaces(ctx);
  ASSERT_EQ(state.surfaces.size(), 2u);
  EXPECT_EQ(state.surfaces[0].taskbar_rect, bottom);
  EXPECT_EQ(state.surfaces[1].taskbar_rect, std::nullopt);
  const auto presents = [&] { return gpu.chains.at(0)->presents; };

  // The mount may have presented already, so later counts are compared with this one.
  int before = presents();
  refresh_taskbar_rects(ctx);
  EXPECT_EQ(presents(), before) << "nothing moved";

  // The taskbar moves to the second monitor: only the picture is redrawn.
  taskbar.rects = {{1920, bottom}};
  refresh_taskbar_rects(ctx);
  EXPECT_EQ(state.surfaces[0].taskbar_rect, std::nullopt);
  EXPECT_EQ(state.surfaces[1].taskbar_rect, bottom);
  EXPECT_GT(presents(), before);
  // Taken again so that the next check sees only the following refresh.
  before = presents();
  // The picture's monitor gets its taskbar back, which is a change for the still picture and has
  // to redraw it.
  taskbar.rects = {{0, bottom}, {1920, UnitRect{0, 0, 1, 0.05f}}};
  refresh_taskbar_rects(ctx);
  EXPECT_GT(presents(), before);
  // A rectangle that does not compare equal to itself always counts as moved.
  taskbar.rects = {{0, UnitRect{std::nanf(""), 0.95f, 1, 0.05f}}};
  // This refresh only brings the NaN rectangle in. The count is taken after it, so the second
  // refresh, given the very same rectangle, must redraw on its own account.
  refresh_taskbar_rects(ctx);
  before = presents();
  refresh_taskbar_rects(ctx);
  EXPECT_GT(presents(), before);
}

TEST_F(OpsFixture, MountAndStatusShowEachSurfacesState) {
  kr::testing::TempDir dir;
  const auto file =
      test::write_picture(std::filesystem::path(dir.path()) / "pic.png", 2, 2, test::quadrant_pixels(2, 2)).string();
  // The video item reuses the picture's path; the missing one adds a suffix so that no such file
  // exists.
  store.file.wallpapers = {item("img", WallpaperKind::image, file), item("gone", WallpaperKind::image, file + ".no"),
                           item("vid", WallpaperKind::video, file), item("sh", WallpaperKind::shader)};
  store.file.layout = LayoutMode::perMonitor;
  struct Case {
    std::string wallpaper;
    std::string state;
  };
  const Case cases[] = {{"img", "静态显示"},
                        {"gone", "文件不存在或已移动"},
                        {"vid", "播放中"},
                        {"sh", "实时渲染中"},
                        {"missing", "壁纸条目不存在"}};
  for (const Case& c : cases) {
    // Only DP-1 is assigned, yet both monitors get a surface and a status entry.
    store.file.assignments = {{"DP-1", c.wallpaper, FitMode::cover}};
    build_surfaces(ctx);
    ASSERT_EQ(state.surfaces.size(), 2u);
    const EngineStatus status = build_engine_status(ctx);
    ASSERT_EQ(status.monitors.size(), 2u);
    EXPECT_EQ(status.monitors[0].state, c.state) << c.wallpaper;
    EXPECT_EQ(status.monitors[0].wallpaper_id, c.wallpaper);
  }
  EXPECT_EQ(desktop.windows.size(), 2u) << "each mount releases the previous windows";

  // Pictures and players as the status shows them.
  state.surfaces[0].content = {};
  state.surfaces[0].content.kind = SurfaceContent::Kind::Image;
  EXPECT_EQ(build_engine_status(ctx).monitors[0].state, "静态显示");
  state.surfaces[0].content.kind = SurfaceContent::Kind::Video;
  state.surfaces[0].content.player_key = "vid";
  // The key names a player that is not in the list.
  EXPECT_EQ(build_engine_status(ctx).monitors[0].state, "未启动");
  // A player without an engine or an error already counts as playing; the status goes by the key
  // and the error text.
  state.players.emplace_back("vid", VideoPlayer{});
  EXPECT_EQ(build_engine_status(ctx).monitors[0].state, "播放中");
  state.players.back().second.error = "解码失败";
  EXPECT_EQ(build_engine_status(ctx).monitors[0].state, "解码失败");
  state.players.clear();

  state.flags.pause.manual_paused = true;
  // Evaluated before the mount, so the surfaces built next have to come up paused.
  evaluate_pause_policy(ctx);
  store.file.assignments = {{"*", "sh", FitMode::cover}};
  build_surfaces(ctx);
  auto status = build_engine_status(ctx);
  EXPECT_EQ(status.monitors[1].state, "已暂停");
  EXPECT_TRUE(status.paused);

  // A monitor without a surface.
  state.surfaces.back().monitor.id = "elsewhere";
  status = build_engine_status(ctx);
  EXPECT_EQ(status.monitors[1].state, "未设置");
  EXPECT_EQ(status.monitors[1].wallpaper_id, std::nullopt);

  // No assignments: no surfaces, the system wallpaper comes back.
  store.file.assignments.clear();
  build_surfaces(ctx);
  EXPECT_TRUE(state.surfaces.empty());
  // An exact count: none of the earlier mounts may have restored the system wallpaper.
  EXPECT_EQ(desktop.restores, 1);
  EXPECT_TRUE(desktop.windows.empty());
}

}  // namespace
}  // namespace kr::engine
