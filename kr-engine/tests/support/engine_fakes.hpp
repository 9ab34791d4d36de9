#pragma once
// Fakes of what the engine's operations reach: the config store, the desktop,
// the displays, the taskbar, the clock and the engine platform holding them,
// with a fixture over them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kr/core/time/scheduler.hpp"
#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/runtime/engine_context.hpp"
#include "kr/engine/runtime/engine_loop.hpp"
#include "support/fake_media_engine.hpp"
#include "support/test_device.hpp"

namespace kr::engine::test {

using kr::core::Config;
using kr::core::WallpaperKind;

class FakeClock final : public Clock {
 public:
  time_point now() override { return t; }
  std::uint64_t unix_ms() override { return ms; }
  void advance(std::chrono::milliseconds d) {
    t += d;
    ms += static_cast<std::uint64_t>(d.count());
  }
  time_point t{};
  std::uint64_t ms = 1'700'000'000'000;
};

// config.json as a value; a transaction can be made to fail.
class FakeStore final : public EngineConfigStore {
 public:
  Config file;
  bool fail = false;
  int saves = 0;
  kr::core::SharedConfig load() override { return std::make_shared<Config>(file); }
  kr::core::Result<kr::core::SharedConfig> transact(const std::function<void(Config&)>& change,
                                                    kr::core::SharedConfig&) override {
    if (fail) return kr::core::fail("IO error: 另一个程序正在使用此文件，进程无法访问。 (os error 32)");
    Config c = file;
    change(c);
    file = c;
    ++saves;
    return std::make_shared<Config>(std::move(c));
  }
};

// The fake desktop's one host: window 1.
class FakeHost final : public DesktopHost {
 public:
  std::vector<WindowHandle> windows() const override { return {1}; }
  std::string_view kind_name() const override { return "FakeDesktop"; }
};

class FakeDesktop final : public DesktopHosting {
 public:
  bool fail_host = false;
  std::string fail_window_for;  // a monitor id whose window cannot be made
  bool icon_list_exists = true;
  bool icons_visible = true;
  int restores = 0;
  std::set<WindowHandle> windows;
  std::vector<WindowHandle> destroyed, z_order;
  std::map<WindowHandle, int> alpha;  // 255 once the layered style is off
  std::map<WindowHandle, bool> layered;
  WindowHandle next = 100;
  int restacks = 0;
  std::vector<std::string>* log = nullptr;  // gets "restore_system_wallpaper"
  kr::core::Result<std::unique_ptr<DesktopHost>> locate_desktop_host() override {
    if (fail_host) return kr::core::fail("no desktop");
    return std::unique_ptr<DesktopHost>(std::make_unique<FakeHost>());
  }
  kr::core::Result<WindowHandle> create_surface_window(const DesktopHost&, const MonitorInfo& m) override {
    if (m.id == fail_window_for) return kr::core::fail("CreateWindowExW 失败");
    windows.insert(++next);
    return next;
  }
  void destroy_surface_window(WindowHandle w) override {
    destroyed.push_back(w);
    windows.erase(w);
  }
  bool is_window(WindowHandle w) override { return w == 1 || windows.contains(w); }
  bool correct_surface_position(const DesktopHost&, WindowHandle, const MonitorInfo&) override { return false; }
  void fix_z_order(const DesktopHost&, const std::vector<WindowHandle>& w) override {
    z_order = w;
    ++restacks;
  }
  void set_surface_alpha(WindowHandle w, bool on, std::uint8_t a) override {
    alpha[w] = on ? a : 255;
    layered[w] = on;
  }
  std::optional<WindowHandle> find_desktop_icon_list() override {
    return icon_list_exists ? std::optional<WindowHandle>(7) : std::nullopt;
  }
  void show_icon_list(WindowHandle, bool show) override { icons_visible = show; }
  bool icon_list_visible(WindowHandle) override { return icons_visible; }
  std::optional<std::string> read_system_wallpaper_path() override { return std::string(); }
  void restore_system_wallpaper(const std::optional<std::string>&) override {
    ++restores;
    if (log) log->push_back("restore_system_wallpaper");
  }
};

class FakeDisplays final : public DisplaySource {
 public:
  std::vector<DisplayOutput> list{{"DP-1", {}, 0, 0, 1920, 1080, 60, true},
                                  {"DP-2", {}, 1920, 0, 3840, 1080, 60, false}};
  std::vector<DisplayOutput> displays() override {
    ++queries;
    return list;
  }
  int queries = 0;
  std::set<std::string> hdr_device_names() override { return hdr; }
  std::set<std::string> hdr;
};

class FakeTaskbar final : public TaskbarLook {
 public:
  std::vector<std::string> calls;
  std::vector<std::string>* log = nullptr;  // gets "forget_saved_taskbar_state"
  void apply_taskbar_look(kr::core::TaskbarStyle style, std::string_view color, float opacity) override {
    calls.push_back(fmt::format("{} {} {:.2f}", static_cast<int>(style), color, opacity));
  }
  void forget_saved_taskbar_state() override {
    if (log) log->push_back("forget_saved_taskbar_state");
  }
  // The taskbar over each monitor, by the monitor's left edge.
  std::map<std::int32_t, UnitRect> rects;
  std::optional<UnitRect> taskbar_rect_on_monitor(std::int32_t x, std::int32_t, std::uint32_t, std::uint32_t) override {
    const auto it = rects.find(x);
    return it != rects.end() ? std::optional(it->second) : std::nullopt;
  }
};

// The engine platform over the fakes. Each pump hands out the next scripted
// batch of events; waits pass the clock on by their time-out (nothing
// arrives early). Waits, timer arms, tray and hotkey calls and the stops of
// the start-up steps are recorded in `calls`. Devices are test devices.
class FakePlatform final : public EnginePlatform {
 public:
  explicit FakePlatform(FakeClock& clock);

  kr::core::Result<std::optional<ScopedStop>> acquire_single_instance() override {
    return stop("release_single_instance");
  }
  void lower_priority() override {}
  kr::core::Result<ScopedStop> open_message_window() override { return stop("close_message_window"); }
  ScopedStop register_session_notifications() override { return stop("unregister_session_notifications"); }
  ScopedStop start_tick_timer() override { return stop("stop_tick_timer"); }
  kr::core::Result<ScopedStop> create_frame_timer() override { return stop("close_frame_timer"); }
  void watch_command_waker(std::shared_ptr<kr::core::platform::Waker>) override {}
  PumpResult pump() override;
  void wait(std::chrono::milliseconds timeout, bool frame_timer) override;
  kr::core::Result<void> arm_frame_timer(std::chrono::nanoseconds due) override;
  std::optional<std::chrono::milliseconds> idle_time() override { return std::nullopt; }
  void add_tray_icon() override { calls.push_back("add_tray_icon"); }
  void remove_tray_icon() override { calls.push_back("remove_tray_icon"); }
  void register_hotkeys(bool enabled) override {
    calls.push_back(enabled ? "register_hotkeys on" : "register_hotkeys off");
  }
  void show_tray_menu(const MenuModel& menu) override {
    calls.push_back("show_tray_menu");
    shown_menus.push_back(menu);
  }
  void launch_ui_process() override { calls.push_back("launch_ui_process"); }
  DesktopHosting& desktop_hosting() override { return desktop; }
  DisplaySource& display_source() override { return displays; }
  TaskbarLook& taskbar_look() override { return taskbar; }
  kr::core::Result<std::unique_ptr<platform::RenderDevice>> create_render_device() override {
    return create_test_device(gpu);
  }
  std::optional<ScreenPoint> cursor_position() override { return cursor; }

  // The start-up steps' stops, as the engine holds them.
  EngineHandles start();

  FakeDesktop desktop;
  FakeDisplays displays;
  FakeTaskbar taskbar;
  TestDeviceControl gpu;
  std::optional<ScreenPoint> cursor;
  std::vector<std::vector<EngineEvent>> batches;
  bool quit_at_pump = false;
  std::vector<std::string> calls;
  std::function<void()> during_wait;  // what arrives while the engine waits
  std::vector<MenuModel> shown_menus;

 private:
  ScopedStop stop(std::string name) {
    return ScopedStop([this, name] { calls.push_back(name); });
  }
  FakeClock& clock_;
};

kr::core::WallpaperItem item(std::string id, WallpaperKind kind = WallpaperKind::image, std::string path = {});

// What a mount reaches, faked, and the state it fills (the device is a
// headless test device once `services.create_device` is set to it).
struct MountFakes {
  FakeDesktop desktop;
  FakeStore config;
  FakeDisplays displays;
  FakeTaskbar taskbar;
  FakeClock clock;
  MountServices services{config, desktop, displays, taskbar, clock};
  TestDeviceControl gpu;
  FakeMediaControl media;  // outlives the players of the state
  EngineState state;
};

// The state with its context over the fake platform and a headless test
// device and fake media engines; three image items in the file.
struct EngineFixture : ::testing::Test {
  EngineFixture();
  FakeStore store;
  FakeClock clock;
  FakePlatform platform{clock};
  FakeDesktop& desktop = platform.desktop;
  FakeDisplays& displays = platform.displays;
  FakeTaskbar& taskbar = platform.taskbar;
  TestDeviceControl& gpu = platform.gpu;
  FakeMediaControl media;  // outlives the players of the state
  EngineState state;
  kr::core::ScheduleTime time = kr::core::schedule_time_at(1'700'000'000, 0);
  EngineContext ctx{state, platform, store, clock, [this] { return time; }};
};

}  // namespace kr::engine::test
