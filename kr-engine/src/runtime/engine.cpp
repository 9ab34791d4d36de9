#include "kr/engine/runtime/engine.hpp"

#include <memory>

#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/core/model/version.hpp"
#include "kr/engine/runtime/crash_hook.hpp"
#include "kr/engine/control/engine_commands.hpp"
#include "kr/engine/runtime/log.hpp"
#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/platform/engine_platform.hpp"
#include "kr/engine/platform/local_socket.hpp"

namespace kr::engine {

namespace {

// config.json through the shared store: the locked load and one locked
// read-change-write transaction, the same protocol the UI process uses.
class FileConfigStore final : public EngineConfigStore {
 public:
  kr::core::Config load() override { return kr::core::load_config_locked(); }
  kr::core::Result<kr::core::Config> transact(const std::function<void(kr::core::Config&)>& change) override {
    auto saved = kr::core::update_config_locked([&change](kr::core::Config& c) { change(c); });
    if (!saved) return kr::core::fail(kr::core::config_error_display(saved.error()));
    return std::move(*saved);
  }
};

// The engine's loop actions over its state, platform and control channel.
class EngineRuntime final : public EngineActions {
 public:
  EngineRuntime(EnginePlatform& platform, EngineContext& ctx, std::unique_ptr<IpcServer> server,
                std::optional<CommandReceiver> receiver)
      : platform_(platform), ctx_(ctx), server_(std::move(server)), receiver_(std::move(receiver)) {}

  EngineFlags& flags() override { return ctx_.state.flags; }
  bool rotate_on_unlock() override { return ctx_.state.config.schedule.rotate_on_unlock; }
  void forget_saved_taskbar_state() override { ctx_.taskbar.forget_saved_taskbar_state(); }
  // The tray icon, its menu and the hotkeys are not part of this platform yet.
  void add_tray_icon() override {}
  void show_tray_menu(LoopControl&) override {}
  void launch_ui_process() override {}
  void register_hotkeys(bool) override {}
  void remove_tray_icon() override {}

  void evaluate_pause_policy() override { kr::engine::evaluate_pause_policy(ctx_); }
  void redraw_static_surfaces() override { kr::engine::redraw_static_surfaces(ctx_); }
  void rotate_next_wallpaper() override { kr::engine::rotate_next_wallpaper(ctx_); }
  void pick_random_wallpaper() override { kr::engine::pick_random_wallpaper(ctx_); }
  void toggle_wallpaper_muted() override { set_wallpaper_muted(ctx_, ctx_.state.config.settings.audio); }
  void flip_desktop_icons() override { kr::engine::flip_desktop_icons(ctx_); }

  void handle_commands(LoopControl& loop) override {
    if (!receiver_) return;
    while (auto command = receiver_->try_receive()) {
      command->reply.send(handle_engine_command(ctx_, *command, loop));
    }
  }

  void build_surfaces() override { kr::engine::build_surfaces(ctx_); }
  bool hotkeys_enabled() override { return ctx_.state.config.settings.hotkeys_enabled; }
  bool needs_frame() override { return kr::engine::needs_frame(ctx_.state, ctx_.clock.now()); }
  bool render_frame() override { return kr::engine::render_frame(ctx_); }
  std::uint32_t target_frame_rate() override {
    std::vector<std::uint32_t> hz;
    for (const MonitorInfo& m : ctx_.state.monitors) hz.push_back(m.refresh_hz);
    return kr::engine::target_frame_rate(ctx_.state.frame_rate_cap, hz);
  }

  bool check_schedule_change() override { return kr::engine::check_schedule_change(ctx_); }
  void auto_hide_icons_on_idle() override {
    kr::engine::auto_hide_icons_on_idle(ctx_, [this] { return platform_.idle_time(); });
  }
  bool check_desktop_host() override { return kr::engine::check_desktop_host(ctx_); }
  void refresh_taskbar_look() override {
    const auto& settings = ctx_.state.config.settings;
    if (settings.taskbar_style == kr::core::TaskbarStyle::system) return;
    ctx_.taskbar.apply_taskbar_look(settings.taskbar_style, ctx_.state.taskbar_color, settings.taskbar_opacity);
  }

  void stop_control_channel() override {
    if (server_) server_->request_stop();
  }
  void shutdown_engine_state() override { kr::engine::shutdown_engine_state(ctx_); }
  void drop_command_receiver() override { receiver_.reset(); }

 private:
  EnginePlatform& platform_;
  EngineContext& ctx_;
  std::unique_ptr<IpcServer> server_;
  std::optional<CommandReceiver> receiver_;
};

}  // namespace

kr::core::Result<void> run_engine() {
  const auto runtime_dir = platform::engine_runtime_dir();
  (void)platform::ensure_private_dir(runtime_dir);
  auto system = make_engine_platform(runtime_dir / "korvendal-engine.lock", kr::core::data_dir() / "desktop-shell");
  EnginePlatform& os = *system;

  auto first = os.acquire_single_instance();
  if (!first) return std::unexpected(first.error());
  if (!*first) return {};  // another engine runs: leave quietly

  (void)kr::core::ensure_data_dirs();
  install_engine_logger(kr::core::logs_dir() / "engine.log");
  install_engine_panic_hook();
  const std::string version(kr::core::program_version);
  log_info(log_target::engine, "Korvendal 后台引擎启动 (v{})", version);
  os.lower_priority();
  std::optional<std::string> saved_wallpaper = os.desktop_hosting().read_system_wallpaper_path();
  if (auto opened = os.open_message_window(); !opened) return std::unexpected(opened.error());
  os.register_session_notifications();
  os.start_tick_timer();

  auto listener = platform::listen_local({platform::engine_socket_path(), true});
  if (!listener) return kr::core::fail(fmt::format("创建 IPC 监听失败: {}", listener.error().message));
  auto [sender, receiver] = make_command_channel();
  auto waker = platform::make_waker();
  if (!waker) return kr::core::fail(fmt::format("启动 IPC 线程失败: {}", waker.error().message));
  auto server = IpcServer::start(std::move(*listener), sender, *waker);
  if (!server) return kr::core::fail(fmt::format("启动 IPC 线程失败: {}", server.error().message));
  os.watch_command_waker(*waker);

  if (auto timer = os.create_frame_timer(); !timer) return std::unexpected(timer.error());

  SystemClock clock;
  FileConfigStore store;
  EngineState state = init_engine_state(version, std::move(saved_wallpaper));
  EngineContext ctx{state, os.desktop_hosting(), os.display_source(), os.taskbar_look(), store, clock,
                    [] { return kr::core::schedule_time_now(); }};
  state.config = store.load();
  if (state.config.schedule.rotate_on_startup) rotate_next_wallpaper(ctx);
  build_surfaces(ctx);

  EngineRuntime runtime(os, ctx, std::move(*server), std::move(receiver));
  run_engine_loop(os, clock, runtime);
  return {};
}

}  // namespace kr::engine
