// The tray in the engine loop over the fake platform: the menu it shows of
// the state at the moment it opens, and what each chosen item changes.
#include "kr/engine/tray/tray.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kr/engine/runtime/engine_context.hpp"
#include "support/engine_fakes.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;

// The single assignment uses the monitor key "*", the same key as the fixture's own assignment, so
// applying a profile shows as a changed wallpaper id in the first assignment.
kr::core::WallpaperProfile profile(std::string id, std::string name, std::string wallpaper) {
  kr::core::WallpaperProfile p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.assignments = {{"*", std::move(wallpaper), kr::core::FitMode::cover}};
  return p;
}

// Starts with wallpaper "a" assigned while "night", whose wallpaper is "c", is marked active.
// Because the two differ, a test can tell whether a profile was really applied.
struct TrayFixture : test::EngineFixture {
  TrayFixture() {
    store.file.assignments = {{"*", "a", kr::core::FitMode::cover}};
    store.file.profiles = {profile("day", "白天", "b"), profile("night", "夜晚", "c")};
    store.file.active_profile_id = "night";
    // A copy of the stored file: later edits to store.file stand for changes by another process
    // and don't reach the engine's config by themselves.
    state.config = std::make_shared<kr::core::Config>(store.file);
  }
  // The labels of the menu last shown.
  std::vector<std::string> shown_labels() const {
    std::vector<std::string> out;
    if (platform.shown_menus.empty()) return out;
    for (const TrayMenuItem& i : platform.shown_menus.back().items) out.push_back(i.label);
    return out;
  }
  // Sends one event through the engine's handler; choice matters for TrayChoice, which carries the
  // id of the chosen item.
  void event(EngineEventKind kind, std::uint32_t choice = 0) {
    EngineEvent e{kind};
    e.choice = choice;
    handle_engine_event(e, ctx, loop);
  }
  LoopControl loop;
};

TEST_F(TrayFixture, TheMenuShowsTheStateWhenItOpens) {
  // The end lies 90 seconds ahead, which the menu rounds up to 2 minutes.
  state.flags.pause = {clock.ms + 90'000, true};
  kr::core::own_config(state.config).settings.audio = false;
  desktop.icons_visible = false;
  event(EngineEventKind::TrayMenu);
  EXPECT_EQ(shown_labels(),
            (std::vector<std::string>{"打开 Korvendal", "下一张壁纸", "随机换一张", "继续播放（2 分钟后自动恢复）",
                                      "暂停一段时间", "开启壁纸声音", "显示桌面图标", "", "方案: 白天", "✓ 方案: 夜晚",
                                      "", "退出 Korvendal"}));
  // The loop keeps the listed ids in menu order, and a later choice is resolved against this list:
  // 2000 means "day" and 2001 means "night".
  EXPECT_EQ(loop.tray_profile_ids, (std::vector<std::string>{"day", "night"}));

  // Opened again after the user resumed and the icon list went missing:
  // the icons count as shown.
  state.flags.pause = {};
  // icons_visible is still false from above, so the label changes because of the missing list
  // alone.
  desktop.icon_list_exists = false;
  event(EngineEventKind::TrayMenu);
  EXPECT_EQ(shown_labels()[3], "暂停壁纸");
  EXPECT_EQ(shown_labels()[6], "隐藏桌面图标");
}

TEST_F(TrayFixture, TheOneHourItemPausesUntilAnHourAfterTheChoiceAndTheTickEndsIt) {
  // Taken before the event, because the end is reckoned from the moment of the choice.
  const std::uint64_t chosen_at = clock.ms;
  event(EngineEventKind::TrayChoice, 3060);
  EXPECT_TRUE(state.flags.pause.manual_paused);
  EXPECT_EQ(state.flags.pause.timed_pause_until_ms, chosen_at + 3'600'000);
  EXPECT_EQ(test::LogCapture::instance().count("[INFO] [kr_engine::platform::windows::engine] 壁纸已暂停 60 分钟"), 1u);
  EXPECT_FALSE(loop.reapply);

  // One millisecond short of the hour the pause must hold; the tick at exactly the end time lifts
  // it.
  clock.advance(3'599'999ms);
  engine_tick(ctx, loop);
  EXPECT_TRUE(state.flags.pause.manual_paused);
  clock.advance(1ms);
  engine_tick(ctx, loop);
  EXPECT_FALSE(state.flags.pause.manual_paused);
  EXPECT_FALSE(state.flags.pause.timed_pause_until_ms);

  // The pause item clears a timed end as it resumes.
  event(EngineEventKind::TrayChoice, 3015);
  event(EngineEventKind::TrayChoice, 1003);
  EXPECT_FALSE(state.flags.pause.manual_paused);
  EXPECT_FALSE(state.flags.pause.timed_pause_until_ms);
}

TEST_F(TrayFixture, AProfileItemAppliesTheProfileItListedAndReappliesOnlyWhenFound) {
  event(EngineEventKind::TrayChoice, 2000);
  EXPECT_EQ(store.saves, 0) << "no menu was shown, so no profile item exists";

  event(EngineEventKind::TrayMenu);
  // The UI removed "day" after the menu opened: the file is saved unchanged.
  store.file.profiles.erase(store.file.profiles.begin());
  const kr::core::Config before = store.file;
  event(EngineEventKind::TrayChoice, 2000);
  EXPECT_EQ(store.saves, 1);
  EXPECT_EQ(store.file, before);
  EXPECT_FALSE(loop.reapply);

  // Position 1 of the remembered list is "night", which is still in the file even though its
  // position there has changed.
  event(EngineEventKind::TrayChoice, 2001);
  EXPECT_EQ(store.saves, 2);
  EXPECT_EQ(store.file.assignments.front().wallpaper_id, "c");
  EXPECT_EQ(store.file.active_profile_id, "night");
  EXPECT_TRUE(loop.reapply);

  // A failed transaction does not re-apply.
  loop.reapply = false;
  store.fail = true;
  event(EngineEventKind::TrayChoice, 2001);
  EXPECT_FALSE(loop.reapply);
}

TEST_F(TrayFixture, ItemsActLikeTheirHotkeysOpenTheUiAndQuit) {
  event(EngineEventKind::TrayChoice, 1002);
  EXPECT_NE(store.file.assignments.front().wallpaper_id, "a");
  EXPECT_TRUE(loop.reapply);

  loop.reapply = false;
  event(EngineEventKind::TrayChoice, 1007);
  EXPECT_FALSE(desktop.icons_visible);
  // Hiding the icons changes no wallpaper assignment, so nothing has to be applied again.
  EXPECT_FALSE(loop.reapply);

  event(EngineEventKind::TrayChoice, 1001);
  event(EngineEventKind::TrayDoubleClick);
  // One launch from the menu item and one from the double click.
  EXPECT_EQ(std::count(platform.calls.begin(), platform.calls.end(), "launch_ui_process"), 2);

  const int saves = store.saves;
  // None of these ids has an action: 0 is the submenu entry, 1000 and 1008 lie just outside the
  // fixed items, and 3045 is no listed pause length.
  for (std::uint32_t id : {0u, 1000u, 1008u, 3045u}) event(EngineEventKind::TrayChoice, id);
  EXPECT_EQ(store.saves, saves);
  EXPECT_TRUE(loop.running);
  event(EngineEventKind::TrayChoice, 1005);
  EXPECT_FALSE(loop.running);
}

}  // namespace
}  // namespace kr::engine
