/*
 * Mounts wallpapers on fake monitors, draws frames on a clock moved by hand, and checks what is
 * left in the engine state. `build_surfaces` takes config, displays and windows from fakes but
 * draws with a real render device, whose window chains are swapped for offscreen ones.
 * `render_frame` then works on the same state, and its return value tells the caller whether to
 * mount again. The fixture shares a counter with the chains to make presents report a lost device.
 * Tests must mount before drawing, and must advance the clock themselves for fades and waits to
 * progress.
 */
#include "kr/engine/mount.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "kr/core/builtin_wallpapers.hpp"
#include "kr/engine/frame.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using kr::core::WallpaperKind;
using platform::PresentResult;

// A chain without a window whose presents can report a lost device.
class TestChain final : public platform::SwapChain {
 public:
  // Takes ownership of the real chain but only borrows the counter, which must outlive the chain.
  TestChain(std::unique_ptr<platform::SwapChain> inner, std::uint64_t window, int* lost_presents)
      : inner_(std::move(inner)), window_(window), lost_presents_(lost_presents) {}
  std::uint32_t width() const override { return inner_->width(); }
  std::uint32_t height() const override { return inner_->height(); }
  bool hdr() const override { return false; }
  PresentResult present() override {
    // Counted before the loss check, so a present that reports a lost device is included.
    ++presents;
    if (*lost_presents_ > 0) {
      // Each simulated loss uses up one from the counter, so with a value of 1 the next present
      // fails and those after it succeed, also on the chains of a new mount.
      --*lost_presents_;
      return PresentResult::DeviceLost;
    }
    return inner_->present();
  }
  platform::SwapChain& inner() { return *inner_; }
  std::uint64_t window() const { return window_; }
  int presents = 0;

 private:
  std::unique_ptr<platform::SwapChain> inner_;
  std::uint64_t window_;
  int* lost_presents_;
};

// The real device, with window chains replaced by offscreen ones.
class TestDevice final : public platform::RenderDevice {
 public:
  TestDevice(std::unique_ptr<platform::RenderDevice> inner, std::vector<TestChain*>* chains, int* lost)
      : inner_(std::move(inner)), chains_(chains), lost_(lost) {}
  // The list holds plain pointers to chains made by this device. Emptying it here makes the chains
  // of the next device start at index 0 again, so after a second mount `chains[0]` still belongs
  // to the first surface.
  ~TestDevice() override { chains_->clear(); }
  const std::string& attempt_name() const override { return inner_->attempt_name(); }
  bool warp() const override { return inner_->warp(); }
  // Makes an offscreen chain of the requested size and keeps the window only as a number, so no
  // real window is needed. A failure of the inner device is passed on unchanged.
  kr::core::Result<std::unique_ptr<platform::SwapChain>> create_swap_chain(
      const platform::WindowSurfaceRequest& r) override {
    auto chain = inner_->create_offscreen_chain(r.width, r.height);
    if (!chain) return std::unexpected(chain.error());
    auto wrapped = std::make_unique<TestChain>(std::move(*chain), r.window, lost_);
    // The pointer is noted before ownership moves to the caller. From then on it is valid only as
    // long as the caller keeps the chain.
    chains_->push_back(wrapped.get());
    return std::unique_ptr<platform::SwapChain>(std::move(wrapped));
  }
  // Not wrapped, so presents on such a chain are neither counted nor able to report a loss.
  kr::core::Result<std::unique_ptr<platform::SwapChain>> create_offscreen_chain(std::uint32_t w,
                                                                               std::uint32_t h) override {
    return inner_->create_offscreen_chain(w, h);
  }
  kr::core::Result<std::unique_ptr<platform::ConstantBuffer>> create_constant_buffer(std::size_t b) override {
    return inner_->create_constant_buffer(b);
  }
  kr::core::Result<std::unique_ptr<platform::Texture>> create_texture(std::uint32_t w, std::uint32_t h) override {
    return inner_->create_texture(w, h);
  }
  kr::core::Result<std::unique_ptr<platform::Pipeline>> create_pipeline(const platform::ShaderBlob& v,
                                                                        const platform::ShaderBlob& p,
                                                                        platform::BlendMode b) override {
    return inner_->create_pipeline(v, p, b);
  }
  // Clearing, drawing and reading back go through `unwrap`, because the real device can work only
  // with targets it made itself and knows nothing of the wrapper.
  void clear(platform::RenderTarget& t, float r, float g, float b, float a) override { inner_->clear(unwrap(t), r, g, b, a); }
  void draw(platform::RenderTarget& t, const platform::DrawCall& c) override { inner_->draw(unwrap(t), c); }
  std::vector<std::uint8_t> read_bgra(platform::RenderTarget& t) override { return inner_->read_bgra(unwrap(t)); }

 private:
  // A wrapped chain is replaced by its inner one. Other targets, such as the texture of a scaled
  // drawing, come from the inner device already and pass through as they are.
  static platform::RenderTarget& unwrap(platform::RenderTarget& t) {
    auto* chain = dynamic_cast<TestChain*>(&t);
    return chain != nullptr ? chain->inner() : t;
  }
  std::unique_ptr<platform::RenderDevice> inner_;
  std::vector<TestChain*>* chains_;
  int* lost_;
};

// Keeps the desktop as plain lists and maps: windows made and destroyed, their alpha, their order,
// and whether the icons show. The `fail_` fields make one step of the mount go wrong.
class FakeDesktop final : public DesktopHosting {
 public:
  kr::core::Result<DesktopHost> locate_desktop_host() override {
    if (fail_host) return kr::core::fail("no desktop");
    return DesktopHost{std::nullopt, 1, 0, false, DesktopHostKind::X11DesktopWindows};
  }
  // Fails for a single monitor, so a test can check that the others still get their surface.
  // Handles count up from 101 and are never used twice, which lets a test tell the windows of two
  // mounts apart.
  kr::core::Result<WindowHandle> create_surface_window(const DesktopHost&, const MonitorInfo& m) override {
    if (m.id == fail_window_for) return kr::core::fail("CreateWindowExW 失败");
    alive.push_back(++next);
    return next;
  }
  // `destroyed` keeps the history while `alive` shows the present, so both "was removed" and "how
  // many are left" can be checked.
  void destroy_surface_window(WindowHandle w) override {
    destroyed.push_back(w);
    std::erase(alive, w);
  }
  bool is_window(WindowHandle w) override { return std::find(alive.begin(), alive.end(), w) != alive.end(); }
  bool correct_surface_position(const DesktopHost&, WindowHandle, const MonitorInfo&) override { return false; }
  void fix_z_order(const DesktopHost&, const std::vector<WindowHandle>& w) override { z_order = w; }
  // A window without the layered style is noted as fully opaque, whatever alpha was passed along.
  void set_surface_alpha(WindowHandle w, bool layered, std::uint8_t a) override { alpha[w] = layered ? a : 255; layered_now[w] = layered; }
  std::optional<WindowHandle> find_desktop_icon_list() override { return WindowHandle{99}; }
  void show_icon_list(WindowHandle, bool show) override { icons_shown = show; }
  // Until someone has set them, the icons count as visible. An empty `icons_shown` also lets a
  // test tell "never touched" from "told to show".
  bool icon_list_visible(WindowHandle) override { return icons_shown.value_or(true); }
  std::optional<std::string> read_system_wallpaper_path() override { return ""; }
  void restore_system_wallpaper(const std::optional<std::string>&) override { ++restores; }

  bool fail_host = false;
  std::string fail_window_for;
  WindowHandle next = 100;
  std::vector<WindowHandle> alive, destroyed, z_order;
  std::map<WindowHandle, int> alpha;
  std::map<WindowHandle, bool> layered_now;
  std::optional<bool> icons_shown;
  int restores = 0;
};

class FakeConfig final : public EngineConfigStore {
 public:
  kr::core::Config load() override { return config; }
  // Changes the stored config in place and always succeeds, so a later `load` returns the changed
  // values.
  kr::core::Result<kr::core::Config> transact(const std::function<void(kr::core::Config&)>& change) override {
    change(config);
    return config;
  }
  kr::core::Config config;
};

class FakeDisplays final : public DisplaySource {
 public:
  std::vector<DisplayOutput> displays() override { return outputs; }
  std::set<std::string> hdr_device_names() override { return {}; }
  std::vector<DisplayOutput> outputs;
};

class FakeTaskbar final : public TaskbarLook {
 public:
  // Copies the text, since the view may not outlive the call. An empty `applied` means no look was
  // ever asked for.
  void apply_taskbar_look(kr::core::TaskbarStyle, std::string_view color, float) override { applied = std::string(color); }
  void forget_saved_taskbar_state() override {}
  std::optional<std::string> applied;
};

// Time stands still until a test moves `t`, which makes fade positions and waiting times exact.
class ManualClock final : public Clock {
 public:
  time_point now() override { return t; }
  std::uint64_t unix_ms() override { return 0; }
  time_point t = time_point{} + 1000s;
};

kr::core::WallpaperItem item(std::string id, WallpaperKind kind) {
  kr::core::WallpaperItem i;
  i.id = std::move(id);
  i.kind = kind;
  return i;
}

// Leaves `top` at its default and sets `bottom` to 90, so the monitors stand side by side, 90 px
// high. A test adds one by giving the right edge of its neighbour as `left`.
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

// Builds the default scene: two monitors 160 and 120 px wide, three wallpapers, and the shader
// "s1" assigned to both through "*". Tests change the config or the displays before calling
// `build_surfaces`, which is when the changes take effect.
class MountTest : public ::testing::Test {
 protected:
  MountTest() {
    // Without DISPLAY, code that looks for an X server through it finds none, so the result does
    // not depend on the desktop the tests are run from.
    unsetenv("DISPLAY");
    displays.outputs = {output("LEFT", 0, 160, true), output("RIGHT", 160, 120, false)};
    config.config.wallpapers = {item("s1", WallpaperKind::shader), item("web", WallpaperKind::web),
                                item("vid", WallpaperKind::video)};
    // The file does not exist on purpose: the video entry serves to reach the message for a
    // missing file.
    config.config.wallpapers[2].path = "/nonexistent/clip.mp4";
    config.config.assignments = {{"*", "s1", kr::core::FitMode::cover}};
    // `fail_device` is read on every call, so a test can let one mount succeed and the next one
    // fail. The real device is wrapped, and that is how `chains` and `lost_presents` come into
    // play.
    services.create_device = [this]() -> kr::core::Result<std::unique_ptr<platform::RenderDevice>> {
      if (fail_device) return kr::core::fail("无法创建 D3D11 设备: none");
      auto d = platform::create_render_device();
      if (!d) return std::unexpected(d.error());
      return std::unique_ptr<platform::RenderDevice>(std::make_unique<TestDevice>(std::move(*d), &chains, &lost_presents));
    };
    services.evaluate_pause_policy = [this] { ++policy_runs; };
    test::LogCapture::instance().clear();
  }
  // Runs before any member is destroyed. `chains` is declared after `state` and would go first,
  // while a device still held by the state writes to that list when it ends.
  ~MountTest() override { release_surfaces(state, desktop); }

  // Looks for part of a line, so a test may leave out the level and module at the front.
  bool logged(std::string_view text) const {
    for (const auto& l : test::LogCapture::instance().lines()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  const std::string& text_of(std::size_t i) const { return state.surfaces.at(i).content.text; }
  FrameServices frame_services() { return FrameServices{desktop, clock, [this] { return cursor; }}; }

  FakeDesktop desktop;
  FakeConfig config;
  FakeDisplays displays;
  FakeTaskbar taskbar;
  ManualClock clock;
  // Refers to the fakes declared above it, so they have to come first and changes made to them in
  // a test are seen by the next mount.
  MountServices services{config, desktop, displays, taskbar, clock};
  EngineState state;
  // In order of creation, so `chains[i]` belongs to surface i as long as each earlier monitor got
  // its surface.
  std::vector<TestChain*> chains;
  int lost_presents = 0;
  bool fail_device = false;
  int policy_runs = 0;
  std::optional<ScreenPoint> cursor;
};

// Checks the state right after the mount, before any frame is drawn. The windows already stand at
// alpha 20, the start of the fade, and `has_frame` is false because shaders draw only in
// `render_frame`.
TEST_F(MountTest, ShaderOnEveryMonitorWithFadeTaskbarIconsAndPolicy) {
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  for (const auto& s : state.surfaces) {
    EXPECT_EQ(s.content.kind, SurfaceContent::Kind::Live);
    EXPECT_EQ(s.wallpaper_id, "s1");
    EXPECT_FALSE(s.has_frame);
    EXPECT_EQ(desktop.alpha[s.hwnd], 20);
  }
  EXPECT_EQ(state.surfaces[0].monitor.id, "LEFT");
  EXPECT_EQ(state.surfaces[1].width, 120u);
  EXPECT_EQ(desktop.z_order, (std::vector<WindowHandle>{state.surfaces[0].hwnd, state.surfaces[1].hwnd}));
  // Both monitors taken together: 160 + 120 = 280 px wide and 90 px high.
  EXPECT_EQ(state.virtual_desktop_box, (std::array<std::int32_t, 4>{0, 0, 280, 90}));
  EXPECT_TRUE(state.fade_start.has_value());
  EXPECT_EQ(taskbar.applied, "#1e293b");
  EXPECT_EQ(desktop.icons_shown, true);
  // The pause policy runs once per mount and not once per monitor.
  EXPECT_EQ(policy_runs, 1);
  EXPECT_TRUE(logged("[INFO] [kr_engine::platform::windows::engine] 开始重载壁纸配置与渲染管线"));
  EXPECT_TRUE(logged("[INFO] [kr_engine::platform::windows::engine] 重载参数: layout=Clone, monitors=2, assignments=1, rule=None"));
  EXPECT_TRUE(logged("[INFO] [kr_engine::platform::windows::engine] 已为 2/2 台显示器挂载壁纸表面"));
  EXPECT_TRUE(needs_frame(state, clock.now()));

  // A second mount starts from nothing.
  const auto first_windows = desktop.alive;
  build_surfaces(state, services);
  // Checks that the windows of the first mount were really destroyed. With the count below, this
  // shows that two mounts do not leave four windows behind.
  for (auto w : first_windows) EXPECT_NE(std::find(desktop.destroyed.begin(), desktop.destroyed.end(), w), desktop.destroyed.end());
  EXPECT_EQ(desktop.alive.size(), 2u);
}

// An assignment naming the monitor wins over "*", although "*" would fit as well. LEFT has none of
// its own, so it takes "s1" along with that entry's fit, contain.
TEST_F(MountTest, AssignmentChoiceAndStateTexts) {
  config.config.layout = kr::core::LayoutMode::perMonitor;
  // Without a transition there is no fade, so the windows are never made layered and the alpha map
  // stays empty.
  config.config.settings.transition_style = kr::core::TransitionStyle::none;
  config.config.settings.hide_desktop_icons = true;
  displays.outputs.push_back(output("THIRD", 280, 100, false));
  displays.outputs.push_back(output("FOURTH", 380, 100, false));
  config.config.assignments = {{"RIGHT", "vid", kr::core::FitMode::cover},
                               {"THIRD", "gone", kr::core::FitMode::cover},
                               {"FOURTH", "web", kr::core::FitMode::cover},
                               {"*", "s1", kr::core::FitMode::contain}};
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 4u);
  EXPECT_EQ(state.surfaces[0].wallpaper_id, "s1");
  EXPECT_EQ(state.surfaces[0].fit, kr::core::FitMode::contain);
  EXPECT_EQ(text_of(1), "文件不存在或已移动");
  // A message does not move, so it is drawn during the mount and counts as having its frame. The
  // live surface next to it has presented nothing yet.
  EXPECT_TRUE(state.surfaces[1].has_frame);
  EXPECT_EQ(text_of(2), "壁纸条目不存在");
  EXPECT_EQ(state.surfaces[3].content.kind, SurfaceContent::Kind::Live);
  // A web entry gives a live surface as well, drawn by the "silk" shader preset, so it needs
  // frames like any other shader.
  EXPECT_EQ(state.surfaces[3].content.renderer->shader->preset, "silk");
  EXPECT_FALSE(state.fade_start.has_value());
  EXPECT_EQ(desktop.alpha.size(), 0u);
  EXPECT_EQ(desktop.icons_shown, false);
  // Message surfaces were cleared and presented once.
  EXPECT_EQ(chains[1]->presents, 1);
  EXPECT_EQ(chains[0]->presents, 0);
}

// Goes through the failures one after another on the same state. The surfaces of an earlier
// success must not survive a later failed mount.
TEST_F(MountTest, FailuresLeaveFewerOrNoSurfaces) {
  displays.outputs.clear();
  build_surfaces(state, services);
  EXPECT_TRUE(state.surfaces.empty());
  // With no monitor left, the system wallpaper is put back and the pause policy still runs.
  EXPECT_EQ(desktop.restores, 1);
  EXPECT_EQ(policy_runs, 1);
  EXPECT_FALSE(needs_frame(state, clock.now()));

  displays.outputs = {output("LEFT", 0, 160, true), output("RIGHT", 160, 120, false)};
  desktop.fail_window_for = "RIGHT";
  build_surfaces(state, services);
  // One window that cannot be made costs only its own monitor: the error is logged and the mount
  // goes on.
  EXPECT_EQ(state.surfaces.size(), 1u);
  EXPECT_TRUE(logged("[ERROR] [kr_engine::platform::windows::engine] CreateWindowExW 失败"));
  EXPECT_TRUE(logged("已为 1/2 台显示器挂载壁纸表面"));

  fail_device = true;
  build_surfaces(state, services);
  EXPECT_TRUE(state.surfaces.empty());
  // Device and host are empty again too, so nothing of the previous mount remains to be drawn on.
  EXPECT_EQ(state.device, nullptr);
  EXPECT_FALSE(state.host.has_value());
  EXPECT_TRUE(logged("[ERROR] [kr_engine::platform::windows::engine] 初始化 D3D11 失败: 无法创建 D3D11 设备: none"));

  // Must be switched off again, so that the failure seen next can only be the one from the desktop
  // host.
  fail_device = false;
  desktop.fail_host = true;
  build_surfaces(state, services);
  EXPECT_TRUE(logged("[ERROR] [kr_engine::platform::windows::engine] 定位桌面宿主失败: no desktop"));
  EXPECT_TRUE(state.surfaces.empty());
}

// The fade length is held to 50..2000 ms. At half time the alpha is already 226, where a straight
// line from 20 to 255 would give about 138, so the fade rises faster in its first half.
TEST(FrameMaths, FadeCursorAndClock) {
  EXPECT_EQ(fade_duration(0), 50ms);
  EXPECT_EQ(fade_duration(10), 50ms);
  EXPECT_EQ(fade_duration(600), 600ms);
  EXPECT_EQ(fade_duration(5000), 2000ms);
  EXPECT_EQ(fade_alpha(0), 20);
  EXPECT_EQ(fade_alpha(0.5), 226);
  EXPECT_EQ(fade_alpha(1), 255);

  const std::array<std::int32_t, 4> box{-100, 0, 200, 100};
  const std::array<float, 2> mid{0.5f, 0.5f};
  // The point lies outside the box and is first held to its edge, which is 0 on both axes. The
  // cursor then covers 12 % of the way: 0.12 x 0.5 = 0.06.
  EXPECT_EQ(smooth_cursor(mid, ScreenPoint{-500, -5}, box, true), (std::array<float, 2>{0.5f - 0.06f, 0.5f - 0.06f}));
  EXPECT_EQ(smooth_cursor(mid, ScreenPoint{900, 900}, box, true), (std::array<float, 2>{0.5f + 0.06f, 0.5f + 0.06f}));
  // Without a cursor position the last value stays. With the last argument false, the value jumps
  // to the middle instead of gliding there.
  EXPECT_EQ(smooth_cursor({0.1f, 0.9f}, std::nullopt, box, true), (std::array<float, 2>{0.1f, 0.9f}));
  EXPECT_EQ(smooth_cursor({0.1f, 0.9f}, ScreenPoint{0, 0}, box, false), mid);

  // The time since the last frame is capped at 0.1 s, so a shader does not leap ahead after a long
  // gap. The speed is capped at 2: 0.1 x 2 = 0.2. At the low end the clock still moves a little,
  // even for a step of zero.
  EXPECT_FLOAT_EQ(shader_clock_step(2.0, 1.0f), 0.1f);
  EXPECT_FLOAT_EQ(shader_clock_step(2.0, 4.0f), 0.2f);
  EXPECT_FLOAT_EQ(shader_clock_step(0.0, 0.1f), 0.00025f);
  EXPECT_FLOAT_EQ(shader_clock_step(0.02, 1.5f), 0.03f);
}

// With a fade of 100 ms, the first frame at 16 ms falls inside it and the second at 216 ms lies
// beyond it.
TEST_F(MountTest, FramesDrawLiveSurfacesRunTheFadeAndRestWhenPaused) {
  config.config.settings.transition_duration_ms = 100;
  build_surfaces(state, services);
  ASSERT_EQ(state.surfaces.size(), 2u);
  auto services_f = frame_services();
  clock.t += 16ms;
  // False means that no new mount is wanted. It says nothing about whether something was drawn,
  // which is why pixels and presents are checked separately.
  EXPECT_FALSE(render_frame(state, services_f));
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(state.surfaces[i].has_frame);
    EXPECT_EQ(chains[i]->presents, 1);
    const auto px = state.device->read_bgra(*chains[i]);
    EXPECT_GT(*std::max_element(px.begin(), px.end()), 40) << "nothing drawn";
    EXPECT_NEAR(state.surfaces[i].content.renderer->clock, 0.016f, 1e-6);
    EXPECT_LT(desktop.alpha[state.surfaces[i].hwnd], 255);
  }
  clock.t += 200ms;  // past the fade: the layered style goes
  EXPECT_FALSE(render_frame(state, services_f));
  EXPECT_FALSE(state.fade_start.has_value());
  EXPECT_FALSE(desktop.layered_now[state.surfaces[0].hwnd]);
  // The frame came 200 ms later but counts as 0.1 s, so the clock stands at 0.016 + 0.1 = 0.116.
  EXPECT_NEAR(state.surfaces[0].content.renderer->clock, 0.116f, 1e-5);

  // A paused surface keeps its frame; the running one goes on.
  state.surfaces[0].pause = 3;
  clock.t += 16ms;
  EXPECT_FALSE(render_frame(state, services_f));
  // Still 2 from the frames before the pause, while the other surface goes on to 3.
  EXPECT_EQ(chains[0]->presents, 2);
  EXPECT_EQ(chains[1]->presents, 3);
  state.surfaces[1].pause = 3;
  // Both surfaces are paused and the fade has ended, so nothing is left that would need a frame.
  EXPECT_FALSE(needs_frame(state, clock.now()));
}

// The scale is set on the state and not in the config, and it has to survive the mount. Half of
// 160 x 90 gives a target of 80 x 45, which is then stretched onto the chain, so the picture is
// read back from the chain itself.
TEST_F(MountTest, RenderScaleDrawsSmallerAndStretches) {
  state.render_scale = 0.5f;
  build_surfaces(state, services);
  auto services_f = frame_services();
  clock.t += 16ms;
  ASSERT_FALSE(render_frame(state, services_f));
  const auto& r = *state.surfaces[0].content.renderer;
  ASSERT_NE(r.scaled_target, nullptr);
  EXPECT_EQ(r.scaled_target->width(), 80u);
  EXPECT_EQ(r.scaled_target->height(), 45u);
  const auto px = state.device->read_bgra(*chains[0]);
  EXPECT_GT(*std::max_element(px.begin(), px.end()), 40);
}

// Three losses soon after their mounts, each answered more cautiously, then one after a long quiet
// time. The count is kept in the engine state and must survive `build_surfaces`, or each loss
// would look like the first.
TEST_F(MountTest, LostDeviceRemountsThenBacksOffAndShunsCustomShaders) {
  auto custom = item("mine", WallpaperKind::shader);
  kr::core::ShaderConfig sc;
  sc.preset = "custom";
  sc.custom_hlsl = "float4 main(float4 p : SV_POSITION, float2 uv : TEXCOORD0) : SV_TARGET { return float4(uv, 0, 1); }";
  custom.shader = sc;
  config.config.wallpapers.push_back(custom);
  config.config.assignments = {{"*", "mine", kr::core::FitMode::cover}};
  auto services_f = frame_services();

  // First loss: mount again at once.
  build_surfaces(state, services);
  // The first present of the next frame fails and the counter is back at 0, so the mount that
  // follows works again.
  lost_presents = 1;
  clock.t += 16ms;
  // True asks the caller to mount again. The frame stops at the lost surface, since the others
  // belong to the same device.
  EXPECT_TRUE(render_frame(state, services_f));
  EXPECT_TRUE(logged("[WARN] [kr_engine::platform::windows::engine] 着色器渲染检测到设备丢失，准备重建"));
  EXPECT_FALSE(state.surfaces[1].has_frame);  // nothing more was drawn in that call

  // Second quick loss: still at once, and the custom source is set aside.
  build_surfaces(state, services);
  lost_presents = 1;
  clock.t += 16ms;
  EXPECT_TRUE(render_frame(state, services_f));
  build_surfaces(state, services);
  EXPECT_TRUE(logged("自定义着色器反复导致设备丢失，改用静态柔和渐变背景: mine"));
  // The replacement is a live surface too, so the monitor keeps a moving render path and shows no
  // error text.
  EXPECT_EQ(state.surfaces[0].content.kind, SurfaceContent::Kind::Live);

  // Third quick loss: the re-mount waits a second.
  lost_presents = 1;
  clock.t += 16ms;
  // False although the device is lost: the caller must not mount yet. Until the second is over
  // `needs_frame` is false as well, so the loop can rest.
  EXPECT_FALSE(render_frame(state, services_f));
  EXPECT_FALSE(needs_frame(state, clock.now()));
  clock.t += 500ms;
  EXPECT_FALSE(needs_frame(state, clock.now()));
  clock.t += 600ms;
  // 1100 ms after the loss. The request held back before is now made by `render_frame`, which
  // returns true.
  EXPECT_TRUE(needs_frame(state, clock.now()));
  EXPECT_TRUE(render_frame(state, services_f));

  // A loss long after its mount starts a new streak.
  build_surfaces(state, services);
  // A mount that held for 60 s counts as stable, so this loss is number 1 again and is answered at
  // once, without the wait.
  clock.t += 60s;
  lost_presents = 1;
  EXPECT_TRUE(render_frame(state, services_f));
  EXPECT_EQ(state.device_loss.streak, 1u);
}

}  // namespace
}  // namespace kr::engine
