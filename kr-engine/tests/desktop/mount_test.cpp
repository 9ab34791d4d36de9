/*
 * Runs mounts (build_surfaces) and the frames after them (render_frame) against fake displays,
 * desktop, taskbar, clock and media engine and a test graphics device. A test edits the fixture's
 * configuration and fault switches, mounts, then moves the clock by hand and draws, so fades,
 * shader time and retry delays come out exactly. Results are read from EngineState, from what the
 * fakes recorded, from pixels read back and from the captured log. A mount has to come before the
 * frames, and one test may mount several times on the same state.
 */
#include "kr/engine/desktop/mount.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "kr/core/model/builtin_wallpapers.hpp"
#include "kr/engine/render/frame.hpp"
#include "kr/engine/scene/widget_overlay.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/wait.hpp"
#include "support/engine_fakes.hpp"
#include "support/fake_media_engine.hpp"
#include "support/log_capture.hpp"
#include "support/test_device.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using kr::core::WallpaperKind;
using test::item;

// Takes a left edge and a width and derives the right edge. The bottom is 90 for every display, a
// number the pixel checks further down rely on.
DisplayOutput output(std::string name, int left, int width, bool primary) {
  DisplayOutput o;
  o.device_name = std::move(name);
  o.left = left;
  o.right = left + width;
  o.bottom = 90;
  o.frequency_hz = 60;
  o.primary = primary;
  return o;
}

// Holds the fakes, the services built from them and the engine state that the tests share. Members
// are initialised in the order they are declared, so the fakes must stand before services, and
// state is destroyed before the fakes it worked with.
class MountTest : public ::testing::Test {
 protected:
  MountTest() {
    // Two displays side by side, 160 and 120 wide. The "*" assignment covers a display that has no
    // entry of its own, so by default both show "s1".
    displays.list = {output("LEFT", 0, 160, true), output("RIGHT", 160, 120, false)};
    config.file.wallpapers = {item("s1", WallpaperKind::shader), item("web", WallpaperKind::web),
                              item("vid", WallpaperKind::video, "/nonexistent/clip.mp4")};
    config.file.assignments = {{"*", "s1", kr::core::FitMode::cover}};
    clock.t += 1000s;
    // The hooks capture the fixture instead of a snapshot, so a switch a test flips on gpu or
    // media is there when a later mount calls them.
    services.create_device = [this] { return test::create_test_device(gpu); };
    services.evaluate_pause_policy = [this] { ++policy_runs; };
    services.create_media_engine = [this](platform::RenderDevice&, auto notify) {
      return test::make_fake_media_engine(media, std::move(notify));
    };
    // The log capture is one object for the whole process; without clearing it, a line from an
    // earlier test could satisfy logged().
    test::LogCapture::instance().clear();
  }
  // Runs before the members are destroyed, so the surfaces are released while the desktop fake
  // still exists.
  ~MountTest() override { release_surfaces(state, desktop); }

  // Looks for the text anywhere in the lines captured since the last clear, so a line from an
  // earlier mount in the same test matches too. Clear the log first when a line must be absent.
  bool logged(std::string_view text) const {
    for (const auto& l : test::LogCapture::instance().lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  const std::string& text_of(std::size_t i) const { return state.surfaces.at(i).content.text; }
  FrameServices frame_services() {
    // The position is looked up at each call, so a test can change cursor after making the
    // services; an empty one means no pointer position.
    return FrameServices{desktop, clock, [this] { return cursor; }};
  }
  // Indexes run parallel to state.surfaces, and after another mount they mean the chains of the
  // new surfaces.
  test::TestChain& chain(std::size_t i) { return *gpu.chains.at(i); }

  test::FakeDesktop desktop;
  test::FakeStore config;
  test::FakeDisplays displays;
  test::FakeTaskbar taskbar;
  test::FakeClock clock;
  MountServices services{config, desktop, displays, taskbar, clock};
  test::TestDeviceControl gpu;
  test::FakeMediaControl media;
  EngineState state;
  int policy_runs = 0;
  std::optional<ScreenPoint> cursor;
};

// The plain case: what one mount sets up before any frame is drawn.
TEST_F(MountTest, ShaderOnEveryMonitorWithFadeTaskbarIconsAndPolicy) {
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  for (const auto& s : state.surfaces) {
    EXPECT_EQ(s.content.kind, SurfaceContent::Kind::Live);
    EXPECT_EQ(s.wallpaper_id, "s1");
    // Mounting does not draw live content. The windows wait at alpha 20, the starting value of the
    // fade, until the first frame.
    EXPECT_FALSE(s.has_frame);
    EXPECT_EQ(desktop.alpha[s.hwnd], 20);
  }
  EXPECT_EQ(state.surfaces[0].monitor.id, "LEFT");
  EXPECT_EQ(state.surfaces[1].width, 120u);
  EXPECT_EQ(desktop.z_order, (std::vector<WindowHandle>{state.surfaces[0].hwnd, state.surfaces[1].hwnd}));
  // The box encloses all displays: 160 + 120 gives 280 across, and both are 90 high.
  EXPECT_EQ(state.virtual_desktop_box, (ScreenRect{0, 0, 280, 90}));
  EXPECT_TRUE(state.fade_start.has_value());
  EXPECT_EQ(taskbar.calls, (std::vector<std::string>{"0 #1e293b 0.65"}));
  EXPECT_TRUE(desktop.icons_visible);
  EXPECT_EQ(policy_runs, 1);
  EXPECT_TRUE(logged("[INFO] [kr_engine::platform::windows::engine] 开始重载壁纸配置与渲染管线"));
  EXPECT_TRUE(logged(
      "[INFO] [kr_engine::platform::windows::engine] 重载参数: layout=Clone, monitors=2, assignments=1, rule=None"));
  EXPECT_TRUE(logged("[INFO] [kr_engine::platform::windows::engine] 已为 2/2 台显示器挂载壁纸表面"));
  // A frame is due because nothing has been shown yet and the fade is running.
  EXPECT_TRUE(needs_frame(state, clock.now()));

  // A second mount starts from nothing.
  const auto first_windows = desktop.windows;
  // first_windows is a copy, so it still names the old windows after this mount has replaced them.
  // Each must have been destroyed and just two may be left, otherwise every reload would leak
  // windows.
  build_surfaces(state, services);
  for (auto w : first_windows)
    EXPECT_NE(std::find(desktop.destroyed.begin(), desktop.destroyed.end(), w), desktop.destroyed.end());
  EXPECT_EQ(desktop.windows.size(), 2u);
}

// Gives seven monitors seven different assignments, so one mount shows every way a choice can end:
// live, a video, a default or a text.
TEST_F(MountTest, AssignmentChoiceAndStateTexts) {
  kr::testing::TempDir dir;
  // The file exists but holds a single letter, so it passes the check for a missing file and fails
  // only when decoded as a picture.
  const auto file = (std::filesystem::path(dir.path()) / "picture.png").string();
  { std::ofstream(file) << "x"; }
  config.file.wallpapers.push_back(item("pic", WallpaperKind::image, file));
  // The same file as a video still mounts, because the fake media engine stands in for decoding.
  config.file.wallpapers.push_back(item("clip", WallpaperKind::video, file));
  config.file.wallpapers.push_back(item("scene", WallpaperKind::scene));
  config.file.layout = kr::core::LayoutMode::perMonitor;
  config.file.settings.transition_style = kr::core::TransitionStyle::none;
  config.file.settings.hide_desktop_icons = true;
  for (const char* name : {"THIRD", "FOURTH", "FIFTH", "SIXTH", "SEVENTH"}) {
    // Places the extra displays edge to edge: the list starts with 2 entries, so THIRD begins at
    // 280, FOURTH at 380, and SEVENTH at 680.
    displays.list.push_back(output(name, 280 + 100 * static_cast<int>(displays.list.size() - 2), 100, false));
  }
  config.file.assignments = {
      {"RIGHT", "vid", kr::core::FitMode::cover},  {"THIRD", "gone", kr::core::FitMode::cover},
      {"FOURTH", "web", kr::core::FitMode::cover}, {"FIFTH", "pic", kr::core::FitMode::cover},
      {"SIXTH", "clip", kr::core::FitMode::cover}, {"SEVENTH", "scene", kr::core::FitMode::cover},
      {"*", "s1", kr::core::FitMode::contain}};
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 7u);
  // LEFT has no entry of its own and falls to "*", whose contain fit comes with it. The named
  // entries win for the other monitors.
  EXPECT_EQ(state.surfaces[0].wallpaper_id, "s1");
  EXPECT_EQ(state.surfaces[0].fit, kr::core::FitMode::contain);
  EXPECT_EQ(text_of(1), "文件不存在或已移动");
  EXPECT_EQ(text_of(2), "壁纸条目不存在");
  EXPECT_EQ(state.surfaces[3].content.kind, SurfaceContent::Kind::Live);
  // A web wallpaper is not refused; its monitor gets a live shader with the "silk" preset.
  EXPECT_EQ(state.surfaces[3].content.renderer->shader->preset, "silk");
  // A file that is no picture carries the decoder's text; kinds this engine
  // cannot draw yet carry their reason.
  EXPECT_TRUE(text_of(4).starts_with("无法解码图片 (" + file + "): ")) << text_of(4);
  EXPECT_EQ(state.surfaces[5].content.kind, SurfaceContent::Kind::Video);
  EXPECT_FALSE(state.surfaces[5].has_frame);
  // Surfaces that only carry a text count as having their frame, so they do not keep the frame
  // loop awake.
  for (std::size_t i : {1, 2, 4}) EXPECT_TRUE(state.surfaces[i].has_frame) << i;
  // A scene item without its scene draws the default scene.
  ASSERT_EQ(state.surfaces[6].content.kind, SurfaceContent::Kind::Live);
  EXPECT_EQ(state.surfaces[6].content.renderer->scene, kr::core::default_scene_config());
  EXPECT_FALSE(state.surfaces[6].has_frame);
  // With the transition off there is no fade to run, and no window is ever given an alpha.
  EXPECT_FALSE(state.fade_start.has_value());
  EXPECT_EQ(desktop.alpha.size(), 0u);
  EXPECT_FALSE(desktop.icons_visible);
  // Only the failed picture is presented, in opaque black; other message
  // surfaces are never drawn.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(chain(i).presents, i == 4 ? 1 : 0) << i;
  // Opaque black in BGRA is three zero bytes and one 255 per pixel. This display is 100 by 90, so
  // of 36000 bytes exactly 27000, three quarters, must be zero.
  const auto black = state.device->read_bgra(chain(4));
  EXPECT_EQ(*std::max_element(black.begin(), black.end()), 255);
  EXPECT_EQ(std::count(black.begin(), black.end(), 0), static_cast<long>(black.size() * 3 / 4));
}

// Three mounts: the float chain cannot be made, then it works, then it is made but its colour
// space is refused. A surface is marked hdr only in the second.
TEST_F(MountTest, HdrChainsWhereTheDisplayIsInHdrModeWithFallBack) {
  config.file.settings.hdr = true;
  displays.hdr = {"RIGHT"};
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  EXPECT_FALSE(state.surfaces[0].hdr);
  EXPECT_FALSE(chain(0).float_format()) << "a display in SDR mode gets no HDR attempt";
  EXPECT_FALSE(state.surfaces[1].hdr);
  // The failed attempt costs a warning, not the surface: the monitor is still mounted, in SDR.
  EXPECT_TRUE(
      logged("[WARN] [kr_engine::platform::windows::d3d] 创建 HDR 交换链失败，回退至 SDR: HRESULT(0x887A0001)"));

  gpu.hdr_chains = true;
  build_surfaces(state, services);
  EXPECT_TRUE(state.surfaces[1].hdr);
  EXPECT_TRUE(logged("[INFO] [kr_engine::platform::windows::d3d] 已启用 scRGB HDR 交换链 (120x90)"));

  // A float chain whose colour space is refused stays in use, not as HDR.
  test::LogCapture::instance().clear();
  gpu.hdr_colour_space = false;
  build_surfaces(state, services);
  EXPECT_TRUE(chain(1).float_format());
  EXPECT_FALSE(state.surfaces[1].hdr);
  // Means something only because the log was cleared before this mount; the mount before it wrote
  // that very line.
  EXPECT_FALSE(logged("已启用 scRGB HDR 交换链"));
}

// Takes away displays, one window, the device and the desktop host in turn, all on the same state,
// so each mount also has to clear what the one before it left.
TEST_F(MountTest, FailuresLeaveFewerOrNoSurfaces) {
  displays.list.clear();
  build_surfaces(state, services);
  EXPECT_TRUE(state.surfaces.empty());
  // With no displays the desktop is put back once, and the pause policy still runs, so the end of
  // the mount is not skipped.
  EXPECT_EQ(desktop.restores, 1);
  EXPECT_EQ(policy_runs, 1);
  EXPECT_FALSE(needs_frame(state, clock.now()));

  displays.list = {output("LEFT", 0, 160, true), output("RIGHT", 160, 120, false)};
  desktop.fail_window_for = "RIGHT";
  build_surfaces(state, services);
  // A window that cannot be made costs only its own monitor; the other one is still mounted.
  EXPECT_EQ(state.surfaces.size(), 1u);
  EXPECT_TRUE(logged("[ERROR] [kr_engine::platform::windows::engine] CreateWindowExW 失败"));
  EXPECT_TRUE(logged("已为 1/2 台显示器挂载壁纸表面"));

  gpu.fail_device = true;
  build_surfaces(state, services);
  // The surface of the mount before must not survive: without a device there is nothing left to
  // draw it with.
  EXPECT_TRUE(state.surfaces.empty());
  EXPECT_EQ(state.device, nullptr);
  EXPECT_FALSE(state.host);
  EXPECT_TRUE(logged("[ERROR] [kr_engine::platform::windows::engine] 初始化 D3D11 失败: 无法创建 D3D11 设备: none"));

  gpu.fail_device = false;
  desktop.fail_host = true;
  build_surfaces(state, services);
  EXPECT_TRUE(logged("[ERROR] [kr_engine::platform::windows::engine] 定位桌面宿主失败: no desktop"));
  EXPECT_TRUE(state.surfaces.empty());
}

// Memory running out while a mount makes its objects never ends the engine:
// a picture that does not fit leaves its monitor a state text, and a mount
// that cannot make its pipelines holds nothing and is tried again later.
TEST_F(MountTest, RunningOutOfMemoryTakesTheFailurePath) {
  // This switch hits only the making of content, so both monitors keep their window and get a text
  // in place of the picture.
  gpu.out_of_memory_for_content = true;
  ASSERT_NO_THROW(build_surfaces(state, services));
  ASSERT_EQ(state.surfaces.size(), 2u);
  EXPECT_EQ(text_of(0), "内存不足，无法显示此壁纸");
  EXPECT_EQ(text_of(1), "内存不足，无法显示此壁纸");
  EXPECT_TRUE(logged("[ERROR] [kr_engine::platform::windows::engine] 创建壁纸内容失败 (LEFT): 内存不足"));
  EXPECT_TRUE(state.surfaces[0].has_frame);

  gpu.out_of_memory_for_content = false;
  // Now the shared objects cannot be made either. The mount gives up as a whole and takes back the
  // device, the host and any windows, instead of leaving half of them.
  gpu.out_of_memory = true;
  ASSERT_NO_THROW(build_surfaces(state, services));
  EXPECT_TRUE(logged("[ERROR] [kr_engine::platform::windows::engine] 挂载壁纸表面失败: 内存不足"));
  EXPECT_TRUE(state.surfaces.empty());
  EXPECT_EQ(state.device, nullptr);
  EXPECT_FALSE(state.host);
  EXPECT_TRUE(desktop.windows.empty());

  gpu.out_of_memory = false;
  // Nothing else is reset in between: a plain further mount has to recover from the failed state
  // by itself.
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  EXPECT_EQ(state.surfaces[0].content.kind, SurfaceContent::Kind::Live);
}

// The pure functions behind the frames, checked without a mount.
TEST(FrameMaths, FadeCursorAndClock) {
  // The configured duration is held between 50 and 2000 ms, so 0 still fades briefly and 5000 is
  // cut to 2000.
  EXPECT_EQ(fade_duration(0), 50ms);
  EXPECT_EQ(fade_duration(10), 50ms);
  EXPECT_EQ(fade_duration(600), 600ms);
  EXPECT_EQ(fade_duration(5000), 2000ms);
  EXPECT_EQ(fade_alpha(0), 20);
  // The fade starts fast and slows down: halfway in time it has covered (226 - 20) / 235, about 88
  // percent, of the way from 20 to 255.
  EXPECT_EQ(fade_alpha(0.5), 226);
  EXPECT_EQ(fade_alpha(1), 255);

  const ScreenRect box{-100, 0, 200, 100};
  const UnitPoint mid{0.5f, 0.5f};
  // The pointer is first held to the box, then followed in part. -500 and -5 both clamp to the
  // near edge, so x and y move equally: 0.06, which is 12 percent of the 0.5 still to go.
  EXPECT_EQ(smooth_cursor(mid, ScreenPoint{-500, -5}, box, true), (UnitPoint{0.5f - 0.06f, 0.5f - 0.06f}));
  EXPECT_EQ(smooth_cursor(mid, ScreenPoint{900, 900}, box, true), (UnitPoint{0.5f + 0.06f, 0.5f + 0.06f}));
  // Without a pointer position the smoothed point stays where it is; with the last argument false
  // it goes straight to the middle.
  EXPECT_EQ(smooth_cursor({0.1f, 0.9f}, std::nullopt, box, true), (UnitPoint{0.1f, 0.9f}));
  EXPECT_EQ(smooth_cursor({0.1f, 0.9f}, ScreenPoint{0, 0}, box, false), mid);

  // Elapsed time and speed are both limited before they are multiplied. Two seconds count as 0.1,
  // so a long gap does not make the picture jump, and speed 4 counts as 2. Zero time at speed 0.1
  // still moves the clock by 0.00025. In between it is the plain product: 0.02 * 1.5 = 0.03.
  EXPECT_FLOAT_EQ(shader_clock_step(2.0, 1.0f), 0.1f);
  EXPECT_FLOAT_EQ(shader_clock_step(2.0, 4.0f), 0.2f);
  EXPECT_FLOAT_EQ(shader_clock_step(0.0, 0.1f), 0.00025f);
  EXPECT_FLOAT_EQ(shader_clock_step(0.02, 1.5f), 0.03f);
}

// Follows two surfaces through the fade, its end, a pause on one of them and finally rest.
TEST_F(MountTest, FramesDrawLiveSurfacesRunTheFadeAndRestWhenPaused) {
  config.file.settings.transition_duration_ms = 100;
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  auto services_f = frame_services();
  clock.t += 16ms;
  EXPECT_EQ(render_frame(state, services_f), FrameResult::Done);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(state.surfaces[i].has_frame);
    EXPECT_EQ(gpu.chains[i]->presents, 1);
    const auto px = state.device->read_bgra(*gpu.chains[i]);
    EXPECT_GT(*std::max_element(px.begin(), px.end()), 40) << "nothing drawn";
    EXPECT_NEAR(state.surfaces[i].content.renderer->clock, 0.016f, 1e-6);
    // 16 of the 100 ms have passed, so the window must still be partly transparent.
    EXPECT_LT(desktop.alpha[state.surfaces[i].hwnd], 255);
  }
  clock.t += 200ms;  // past the fade: the layered style goes
  EXPECT_EQ(render_frame(state, services_f), FrameResult::Done);
  EXPECT_FALSE(state.fade_start.has_value());
  EXPECT_FALSE(desktop.layered[state.surfaces[0].hwnd]);
  // 200 ms went by, but one step counts at most 0.1 s: 0.016 + 0.1 = 0.116.
  EXPECT_NEAR(state.surfaces[0].content.renderer->clock, 0.116f, 1e-5);

  // A paused surface keeps its frame; the running one goes on.
  state.surfaces[0].pause = 3;
  clock.t += 16ms;
  EXPECT_EQ(render_frame(state, services_f), FrameResult::Done);
  // Surface 0 stays at its two presents while surface 1 gets a third.
  EXPECT_EQ(gpu.chains[0]->presents, 2);
  EXPECT_EQ(gpu.chains[1]->presents, 3);

  // A paused surface whose window lost its pixels shows the same frame again.
  const auto resting = state.device->read_bgra(chain(0));
  // Wipes the pixels behind the engine's back, as if the window had lost them; only a real redraw
  // can bring back the copy taken before.
  state.device->clear(chain(0), 0, 0, 0, 1);
  redraw_resting_surfaces(state);
  EXPECT_EQ(chain(0).presents, 3);
  EXPECT_EQ(chain(1).presents, 3) << "a running surface is drawn by the next frame";
  // Equality byte for byte shows that the redraw did not advance the shader clock.
  EXPECT_EQ(state.device->read_bgra(chain(0)), resting);
  // Every surface is now paused with a frame on screen and the fade is over, so the loop has no
  // reason to draw.
  state.surfaces[1].pause = 3;
  EXPECT_FALSE(needs_frame(state, clock.now()));
}

// Two frames of a scene with clock and spectrum widgets show what is redone for each frame and
// what is reused.
TEST_F(MountTest, SceneSurfacesDrawTheSceneThenItsWidgets) {
  auto scene = item("studio", WallpaperKind::scene);
  scene.scene = kr::core::default_scene_config();
  scene.scene->widgets.show_clock = true;
  scene.scene->widgets.show_spectrum = true;
  config.file.wallpapers.push_back(scene);
  config.file.assignments = {{"*", "studio", kr::core::FitMode::cover}};
  config.file.settings.transition_style = kr::core::TransitionStyle::none;
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  for (auto& surface : state.surfaces) {
    ASSERT_TRUE(surface.content.renderer && surface.content.renderer->widgets);
    // A fixed time of day: a minute ending between the frames would draw the clock twice.
    surface.content.renderer->widgets->sources.local_now = [] { return LocalDateTime{}; };
  }
  auto services_f = frame_services();
  for (int frame = 0; frame < 2; ++frame) {
    clock.t += 16ms;
    EXPECT_EQ(render_frame(state, services_f), FrameResult::Done);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    auto& renderer = *state.surfaces[i].content.renderer;
    // The widgets are drawn in both frames, but their text is rendered once: the time has not
    // changed, so the second frame reuses it.
    EXPECT_EQ(renderer.widgets->counters.draws, 2u);
    EXPECT_EQ(renderer.widgets->counters.text_renders, 1u);
    EXPECT_EQ(chain(i).presents, 2);
    const auto px = state.device->read_bgra(chain(i));
    EXPECT_GT(*std::max_element(px.begin(), px.end()), 40) << "nothing drawn";
  }
}

TEST_F(MountTest, AFailedPresentIsLoggedAndTheSurfaceTriesAgain) {
  config.file.settings.transition_style = kr::core::TransitionStyle::none;
  build_surfaces(state, services);
  auto services_f = frame_services();
  // Only the next present fails. Surfaces are drawn in order, so surface 0 takes the failure and
  // surface 1 is presented normally.
  gpu.failed_presents = 1;
  // A pause that is set counts as paused whatever its number, 0 included; only an empty one means
  // running.
  state.surfaces[0].pause = 0;  // paused, but it has not shown a frame yet
  clock.t += 16ms;
  EXPECT_EQ(render_frame(state, services_f), FrameResult::Done);
  EXPECT_TRUE(
      logged("[WARN] [kr_engine::platform::windows::engine] 着色器/场景渲染失败: Present 失败: HRESULT(0x887A0001)"));
  EXPECT_FALSE(state.surfaces[0].has_frame);
  EXPECT_TRUE(state.surfaces[1].has_frame) << "the next surface is still drawn";
  // Both surfaces are paused now, so the frame still due can come only from surface 0, which has
  // shown nothing yet.
  state.surfaces[1].pause = 0;
  EXPECT_TRUE(needs_frame(state, clock.now()));
  clock.t += 16ms;
  EXPECT_EQ(render_frame(state, services_f), FrameResult::Done);
  // Once the retry has worked, both are paused with a frame and the loop may rest.
  EXPECT_TRUE(state.surfaces[0].has_frame);
  EXPECT_FALSE(needs_frame(state, clock.now()));
}

TEST_F(MountTest, TaskbarBackdropOnSurfacesUnderATaskbar) {
  config.file.settings.taskbar_style = kr::core::TaskbarStyle::solid;
  build_surfaces(state, services);
  ASSERT_TRUE(state.taskbar_pipeline.has_value());
  // The rectangle is in fractions of the surface: 0.8 * 90 = 72, so rows 72 to 89 lie under the
  // taskbar. The checks take rows 73 and 89 inside it and row 70 above it.
  state.surfaces[0].taskbar_rect = UnitRect{0.0f, 0.8f, 1.0f, 0.2f};
  auto services_f = frame_services();
  clock.t += 16ms;
  ASSERT_EQ(render_frame(state, services_f), FrameResult::Done);
  // Turns a pixel position into a byte offset, with four bytes per pixel in the order blue, green,
  // red, alpha.
  const auto is_tint = [](const std::vector<std::uint8_t>& px, std::size_t width, std::size_t x, std::size_t y) {
    const std::size_t i = (y * width + x) * 4;
    return px[i] == 0x3b && px[i + 1] == 0x29 && px[i + 2] == 0x1e;  // "#1e293b", opaque
  };
  const auto under = state.device->read_bgra(chain(0));
  EXPECT_TRUE(is_tint(under, 160, 80, 89));
  EXPECT_TRUE(is_tint(under, 160, 0, 73));
  EXPECT_FALSE(is_tint(under, 160, 80, 70)) << "above the taskbar the wallpaper shows";
  const auto free = state.device->read_bgra(chain(1));
  EXPECT_FALSE(is_tint(free, 120, 60, 89)) << "no taskbar, no backdrop";

  // The system look draws none.
  kr::core::own_config(state.config).settings.taskbar_style = kr::core::TaskbarStyle::system;
  // The style was changed in the mounted configuration, and the very next frame follows it without
  // a new mount.
  clock.t += 16ms;
  ASSERT_EQ(render_frame(state, services_f), FrameResult::Done);
  EXPECT_FALSE(is_tint(state.device->read_bgra(chain(0)), 160, 80, 89));
}

TEST_F(MountTest, RenderScaleDrawsSmallerAndStretchesTheSamePicture) {
  auto services_f = frame_services();
  // Mounts anew for each scale, so both pictures come from a fresh shader clock advanced by the
  // same 16 ms and differ only in resolution.
  const auto frame_at = [&](float scale) {
    state.render_scale = scale;
    build_surfaces(state, services);
    clock.t += 16ms;
    EXPECT_EQ(render_frame(state, services_f), FrameResult::Done);
    return state.device->read_bgra(chain(0));
  };
  const auto full = frame_at(1.0f);
  const auto half = frame_at(0.5f);
  const auto& r = *state.surfaces[0].content.renderer;
  ASSERT_NE(r.scaled_target, nullptr);
  // Half of 160 by 90. The chain itself keeps its full size, which is why both pictures have
  // equally many bytes.
  EXPECT_EQ(r.scaled_target->width(), 80u);
  EXPECT_EQ(r.scaled_target->height(), 45u);
  ASSERT_EQ(full.size(), half.size());
  // Upright and alike: far closer to the full-size frame than its mirror is.
  const std::size_t row = 160 * 4, rows = full.size() / row;
  // Adds up the byte differences twice, against the same row and against the row counted from the
  // bottom. A stretch that flipped the picture would make the mirrored sum the smaller one.
  double same = 0, mirrored = 0;
  for (std::size_t y = 0; y < rows; ++y) {
    for (std::size_t x = 0; x < row; ++x) {
      same += std::abs(full[y * row + x] - half[y * row + x]);
      mirrored += std::abs(full[y * row + x] - half[(rows - 1 - y) * row + x]);
    }
  }
  // The true sum must be less than a third of the mirrored one, which leaves room for blur but not
  // for a flip.
  EXPECT_LT(same * 3, mirrored) << same / full.size() << " against " << mirrored / full.size();
}

// Walks through a streak of device losses. DeviceLost tells the caller to mount again; each loss
// soon after its mount makes the reaction stronger.
TEST_F(MountTest, LostDeviceRemountsThenBacksOffAndShunsCustomShaders) {
  auto custom = item("mine", WallpaperKind::shader);
  kr::core::ShaderConfig sc;
  sc.preset = "custom";
  sc.custom_hlsl =
      "float4 main(float4 p : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET { return float4(uv, 0, 1); }";
  custom.shader = sc;
  config.file.wallpapers.push_back(custom);
  config.file.assignments = {{"*", "mine", kr::core::FitMode::cover}};
  auto services_f = frame_services();

  // First loss: mount again at once.
  build_surfaces(state, services);
  // The next present reports a lost device, once; later ones work again unless this is set anew.
  gpu.lost_presents = 1;
  clock.t += 16ms;
  EXPECT_EQ(render_frame(state, services_f), FrameResult::DeviceLost);
  EXPECT_TRUE(logged("[WARN] [kr_engine::platform::windows::engine] 着色器渲染检测到设备丢失，准备重建"));
  EXPECT_FALSE(state.surfaces[1].has_frame);  // nothing more was drawn in that call

  // Second quick loss: still at once, and the custom source is set aside.
  build_surfaces(state, services);
  gpu.lost_presents = 1;
  clock.t += 16ms;
  EXPECT_EQ(render_frame(state, services_f), FrameResult::DeviceLost);
  build_surfaces(state, services);
  EXPECT_TRUE(logged("自定义着色器反复导致设备丢失，改用静态柔和渐变背景: mine"));
  // The replacement background is itself a live surface, so the monitor does not end up with a
  // text.
  EXPECT_EQ(state.surfaces[0].content.kind, SurfaceContent::Kind::Live);

  // Third quick loss: the re-mount waits a second.
  gpu.lost_presents = 1;
  clock.t += 16ms;
  // Done instead of DeviceLost: the loss is noted, but the caller is not yet told to mount, which
  // would only repeat the failure at once.
  EXPECT_EQ(render_frame(state, services_f), FrameResult::Done);
  // Waiting also silences the frame loop, although the surfaces have not shown a frame.
  EXPECT_FALSE(needs_frame(state, clock.now()));
  clock.t += 500ms;
  EXPECT_FALSE(needs_frame(state, clock.now()));
  clock.t += 600ms;
  // 500 + 600 ms is past the one second wait. The frame that is now due draws nothing new but
  // returns the DeviceLost that was held back.
  EXPECT_TRUE(needs_frame(state, clock.now()));
  EXPECT_EQ(render_frame(state, services_f), FrameResult::DeviceLost);

  // A loss long after its mount starts a new streak.
  build_surfaces(state, services);
  // A minute after the mount the loss no longer counts as quick, so the streak starts again at 1
  // and the re-mount comes at once.
  clock.t += 60s;
  gpu.lost_presents = 1;
  EXPECT_EQ(render_frame(state, services_f), FrameResult::DeviceLost);
  EXPECT_EQ(state.device_loss.streak, 1u);
}

}  // namespace
}  // namespace kr::engine

namespace kr::engine {
namespace {

// Which settings make the mount compute the wallpaper's accent, and where it goes.
TEST_F(MountTest, AccentStepOnlyWhenASettingUsesIt) {
  // Each row sets three switches and names where the accent has to arrive: in the state, in the
  // taskbar tint and in the system accent.
  struct Case {
    const char* what;
    bool auto_accent, sync_windows, led_sync;
    std::string first_wallpaper;
    std::string want_accent, want_tint;
    std::vector<std::string> want_system_accent;
  };
  // Any of the three switches makes the mount compute the accent, but each has its own target:
  // auto_accent the tint, sync_windows the system, led_sync neither. When the wallpaper is not in
  // the library, the previous accent and the configured tint stay, even with all three on.
  const Case cases[] = {
      {"no setting asks", false, false, false, "s1", "#38bdf8", "#102030", {}},
      {"taskbar follows the wallpaper", true, false, false, "s1", "abcdef", "abcdef", {}},
      {"system accent only", false, true, false, "s1", "abcdef", "#102030", {"abcdef"}},
      {"lighting only", false, false, true, "s1", "abcdef", "#102030", {}},
      {"all three", true, true, true, "s1", "abcdef", "abcdef", {"abcdef"}},
      {"wallpaper not in the library", true, true, true, "gone", "#38bdf8", "#102030", {}},
  };
  for (const auto& c : cases) {
    // The state lives on from row to row; without this reset an accent left by the row before
    // could pass for a new one.
    state.accent_color = "#38bdf8";
    std::vector<std::string> applied;
    // Set anew in each row because it refers to that row's applied list, which ends with the row.
    services.apply_windows_accent = [&applied](std::string_view accent) -> kr::core::Result<void> {
      applied.emplace_back(accent);
      return kr::core::fail("the system refused");  // never stops the mount
    };
    kr::core::ShaderConfig shader;
    // Written in capitals and without "#"; the accent comes out in lower case, still without it.
    shader.color_a = "ABCDEF";
    config.file.wallpapers[0].shader = shader;
    config.file.assignments = {{"*", c.first_wallpaper, kr::core::FitMode::cover}};
    auto& settings = config.file.settings;
    settings.taskbar_color = "#102030";
    settings.auto_accent_color = c.auto_accent;
    settings.sync_windows_accent = c.sync_windows;
    settings.led_sync.enabled = c.led_sync;
    settings.led_sync.provider = kr::core::LedProvider::webhook;  // no address: a send without traffic
    taskbar.calls.clear();
    build_surfaces(state, services);
    EXPECT_EQ(state.accent_color, c.want_accent) << c.what;
    EXPECT_EQ(state.taskbar_color, c.want_tint) << c.what;
    EXPECT_EQ(applied, c.want_system_accent) << c.what;
    // The taskbar call is compared only when the wallpaper exists; for the missing one just the
    // values in the state are checked.
    if (c.first_wallpaper == "s1") {
      EXPECT_EQ(taskbar.calls, (std::vector<std::string>{"0 " + c.want_tint + " 0.65"})) << c.what;
    }
  }
}

// The mount sends the new accent to the lights at once, without the bass.
TEST_F(MountTest, LightingTakesTheNewAccentAtTheMount) {
  kr::core::ShaderConfig shader;
  shader.color_a = "#ABCDEF";
  config.file.wallpapers[0].shader = shader;
  config.file.assignments = {{"*", "s1", kr::core::FitMode::cover}};
  auto& led = config.file.settings.led_sync;
  led.provider = kr::core::LedProvider::webhook;  // no address: a send without traffic
  // No smoothing and full brightness, so the colour sent equals the accent and can be compared
  // exactly.
  led.smoothing = 0.0f;
  led.brightness = 1.0f;
  build_surfaces(state, services);
  EXPECT_FALSE(state.led_sync.last_step) << "lighting off: no step";

  led.enabled = true;
  // Moving the clock gives this mount a time of its own, so last_step shows that the step was
  // taken now.
  clock.t += 1s;
  build_surfaces(state, services);
  EXPECT_EQ(state.led_sync.last_step, clock.t);
  EXPECT_EQ(state.led_sync.last_sent, (kr::core::Rgb{0xab, 0xcd, 0xef}));
  // The send finishes in the background, in real time rather than on the fake clock. failed says
  // something about it only once busy has dropped, so the wait comes first.
  ASSERT_TRUE(kr::testing::wait_until([&] { return !state.led_sync.flags->busy; }, 20s));
  EXPECT_FALSE(state.led_sync.flags->failed);
}

}  // namespace
}  // namespace kr::engine
