// The mount and the tick's operations over fakes of the desktop and the store.
#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/runtime/engine_context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "kr/testing/run_program.hpp"
#include "support/engine_fakes.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using kr::core::FitMode;
using kr::core::LayoutMode;
using kr::core::WallpaperKind;
using test::item;

struct MountFixture : test::EngineFixture {};

// Runs several mounts in a row on one state, so each block starts from what the previous mount
// left behind.
TEST_F(MountFixture, OneSurfacePerMonitorWithTheAssignedContent) {
  kr::testing::TempDir dir;
  const auto file = (std::filesystem::path(dir.path()) / "clip.mp4").string();
  { std::ofstream(file) << "x"; }
  // The clip holds a single byte because only its existence matters here; the path ending in
  // ".missing" is never created.
  store.file.wallpapers = {item("vid", WallpaperKind::video, file), item("web", WallpaperKind::web),
                           item("gone", WallpaperKind::video, file + ".missing")};
  store.file.layout = LayoutMode::perMonitor;
  store.file.settings.transition_style = kr::core::TransitionStyle::none;
  // The entry naming DP-2 wins on that monitor, and the other monitor falls back to "*". Surface 0
  // therefore gets the clip and surface 1 the missing file.
  store.file.assignments = {{"DP-2", "gone", FitMode::contain}, {"*", "vid", FitMode::cover}};
  build_surfaces(ctx);
  ASSERT_EQ(state.surfaces.size(), 2u);
  EXPECT_EQ(state.surfaces[0].content.kind, SurfaceContent::Kind::Video);
  // A missing file still gets its surface, with a message in place of the picture and the fit mode
  // of its assignment.
  EXPECT_EQ(state.surfaces[1].content.text, "文件不存在或已移动");
  EXPECT_EQ(state.surfaces[1].fit, FitMode::contain);
  EXPECT_EQ(state.virtual_desktop_box, (ScreenRect{0, 0, 3840, 1080}));
  EXPECT_TRUE(state.host);
  EXPECT_TRUE(needs_frame(state, clock.now())) << "the video has no frame yet";
  // The fake media engine reports a decode error here; handle_player_events must then run before
  // needs_frame is asked again, since that call takes up the player's events.
  media.notify->event_notify(platform::media_event_error, platform::media_err_decode, 0x80004005u);
  handle_player_events(state.players.at(0).second);
  EXPECT_FALSE(needs_frame(state, clock.now())) << "a failed player and a state text draw nothing";
  EXPECT_EQ(gpu.chains.size(), 2u);

  // A web page becomes a live surface, which animates while it runs.
  store.file.assignments = {{"*", "web", FitMode::cover}};
  // Only the store's file was changed, so this passes only if the mount picks up the assignments
  // from there.
  build_surfaces(ctx);
  EXPECT_EQ(state.surfaces[0].content.kind, SurfaceContent::Kind::Live);
  EXPECT_TRUE(needs_frame(state, clock.now()));
  state.flags.session_locked = true;
  // Setting the lock flag alone is not enough: this call carries it over to each surface's pause
  // value.
  evaluate_pause_policy(ctx);
  EXPECT_EQ(state.surfaces[0].pause, 1);
  clock.t += std::chrono::milliseconds(16);
  EXPECT_EQ(render_frame(ctx), FrameResult::Done);
  EXPECT_EQ(gpu.chains[0]->presents, 1) << "a paused surface still shows its first frame";
  EXPECT_FALSE(needs_frame(state, clock.now())) << "a paused surface that has shown a frame rests";

  // Every mount starts from nothing: the old windows are gone.
  EXPECT_EQ(desktop.windows.size(), 2u);
  displays.list.pop_back();
  build_surfaces(ctx);
  EXPECT_EQ(desktop.windows.size(), 1u);
  displays.list.clear();
  build_surfaces(ctx);
  EXPECT_TRUE(desktop.windows.empty());
  EXPECT_FALSE(state.host);
  EXPECT_EQ(desktop.restores, 1) << "no monitor: the system wallpaper comes back";
  // The log holds the lines of all four mounts, so the checks search for a line instead of
  // comparing the whole list. The one with two assignments can only come from the first mount.
  const auto lines = test::LogCapture::instance().lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[INFO] [kr_engine::platform::windows::engine] 重载参数: layout=PerMonitor, monitors=2, "
                      "assignments=2, rule=None"),
            lines.end());
  // The count is of surfaces, not of playable content: in the first mount the surface with the
  // missing file counts too.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[INFO] [kr_engine::platform::windows::engine] 已为 2/2 台显示器挂载壁纸表面"),
            lines.end());
}

TEST_F(MountFixture, ScheduleChangeLogsOldAndNewLabels) {
  state.config = std::make_shared<kr::core::Config>(store.file);
  // The applied assignment and the label are planted by hand, as if a mount under that rule had
  // run. No rule is active now, so the label drops to None and the check reports a change.
  state.applied_assignments = {{"*", "a", FitMode::cover}};
  state.active_rule_label = "晨曦";
  EXPECT_TRUE(check_schedule_change(ctx));
  EXPECT_EQ(test::LogCapture::instance().lines(),
            std::vector<std::string>{"[INFO] [kr_engine::platform::windows::engine] 自动切换规则触发变更: "
                                     "Some(\"晨曦\") -> None"});
  state.applied_assignments.clear();
  EXPECT_FALSE(check_schedule_change(ctx));
  EXPECT_EQ(state.active_rule_label, std::nullopt);
}

TEST_F(MountFixture, IconsHideAfterIdleAndComeBackOnInput) {
  int asked = 0;
  // Builds an idle query that returns a fixed value and counts its calls, so the test can tell
  // whether the idle time was asked for at all.
  const auto idle = [&](std::optional<std::chrono::milliseconds> v) {
    return [&asked, v] {
      ++asked;
      return v;
    };
  };
  auto_hide_icons_on_idle(ctx, idle(std::chrono::milliseconds(999'999)));
  EXPECT_EQ(asked, 0) << "no idle query while auto-hiding is off";
  kr::core::own_config(state.config).settings.auto_hide_icons_secs = 60;
  // The limit is inclusive: 60 s is 60000 ms, so 59999 leaves the icons visible and 60000 hides
  // them.
  auto_hide_icons_on_idle(ctx, idle(std::chrono::milliseconds(59'999)));
  EXPECT_TRUE(desktop.icons_visible);
  auto_hide_icons_on_idle(ctx, idle(std::chrono::milliseconds(60'000)));
  EXPECT_FALSE(desktop.icons_visible);
  // This flag marks the icons as hidden by the idle rule, and it must be cleared again once they
  // are shown.
  EXPECT_TRUE(state.icons_auto_hidden);
  auto_hide_icons_on_idle(ctx, idle(std::chrono::milliseconds(10)));
  EXPECT_TRUE(desktop.icons_visible);
  auto_hide_icons_on_idle(ctx, idle(std::chrono::milliseconds(60'000)));
  EXPECT_FALSE(desktop.icons_visible);
  auto_hide_icons_on_idle(ctx, idle(std::nullopt));  // idle time unknown: input assumed
  EXPECT_TRUE(desktop.icons_visible);
  // Turning auto-hide off shows icons it had hidden.
  auto_hide_icons_on_idle(ctx, idle(std::chrono::milliseconds(60'000)));
  // Zero turns the feature off. The call just before hid the icons, so this step has something to
  // undo.
  kr::core::own_config(state.config).settings.auto_hide_icons_secs = 0;
  auto_hide_icons_on_idle(ctx, idle(std::nullopt));
  EXPECT_TRUE(desktop.icons_visible);
  EXPECT_FALSE(state.icons_auto_hidden);
}

}  // namespace
}  // namespace kr::engine
