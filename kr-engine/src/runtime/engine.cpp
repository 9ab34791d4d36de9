#include "kr/engine/runtime/engine.hpp"

#include <memory>

#include "kr/core/model/path_text.hpp"
#include "kr/core/model/version.hpp"
#include "kr/core/platform/local_socket.hpp"
#include "kr/core/platform/private_folder.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/core/store/data_dirs.hpp"
#include "kr/engine/audio/audio.hpp"
#include "kr/engine/control/engine_commands.hpp"
#include "kr/engine/control/ipc_protocol.hpp"
#include "kr/engine/desktop/mount.hpp"
#include "kr/engine/platform/engine_platform.hpp"
#include "kr/engine/policy/probes.hpp"
#include "kr/engine/runtime/crash_hook.hpp"
#include "kr/engine/runtime/engine_context.hpp"
#include "kr/engine/runtime/engine_loop.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

namespace {

// config.json through the shared store: the locked load and one locked
// read-change-write transaction, the same protocol the UI process uses.
class FileConfigStore final : public EngineConfigStore {
 public:
  kr::core::SharedConfig load() override { return kr::core::load_shared_config_locked(); }
  kr::core::Result<kr::core::SharedConfig> transact(const std::function<void(kr::core::Config&)>& change,
                                                    kr::core::SharedConfig& held) override {
    auto saved = kr::core::update_shared_config_locked(
        [&change](kr::core::Config& c) {
          change(c);
          return kr::core::ConfigChange::save;
        },
        held);
    if (!saved) return kr::core::fail(kr::core::config_error_display(saved.error()));
    return std::move(*saved);
  }
  kr::core::Config& own(kr::core::SharedConfig& doc) override { return kr::core::own_config(doc); }
};

}  // namespace

kr::core::Result<void> run_engine() {
  auto system =
      make_engine_platform(kr::core::platform::runtime_folder_path() / kr::core::path_from_utf8(engine_lock_name),
                           kr::core::data_dir() / "desktop-shell");
  EnginePlatform& os = *system;
  // Declared before the handles: the control channel's stop reaches it.
  std::unique_ptr<IpcServer> server;
  EngineHandles held;

  auto first = os.acquire_single_instance();
  if (!first) return std::unexpected(first.error());
  if (!*first) return {};  // another engine runs: leave quietly
  held.single_instance = std::move(**first);

  (void)kr::core::ensure_data_dirs();
  install_engine_logger(kr::core::logs_dir() / "engine.log");
  install_engine_panic_hook();
  const std::string version(kr::core::program_version);
  log_info(log_target::engine, "Korvendal 后台引擎启动 (v{})", version);
  os.lower_priority();
  std::optional<std::string> saved_wallpaper = os.desktop_hosting().read_system_wallpaper_path();
  auto window = os.open_message_window();
  if (!window) return std::unexpected(window.error());
  held.message_window = std::move(*window);
  held.session_notifications = os.register_session_notifications();
  held.tick_timer = os.start_tick_timer();
  // A failure is only logged; the platform takes the icon away with it
  // when a later step fails.
  os.add_tray_icon();

  auto listener = kr::core::platform::listen_local({engine_socket_path(), true});
  if (!listener) return kr::core::fail(fmt::format("创建 IPC 监听失败: {}", listener.error().message));
  auto [sender, receiver] = make_command_channel();
  auto waker = kr::core::platform::make_waker();
  if (!waker) return kr::core::fail(fmt::format("启动 IPC 线程失败: {}", waker.error().message));
  auto started = IpcServer::start(std::move(*listener), sender, *waker);
  if (!started) return kr::core::fail(fmt::format("启动 IPC 线程失败: {}", started.error().message));
  server = std::move(*started);
  held.control_channel = ScopedStop([&server] { server->request_stop(); });
  os.watch_command_waker(*waker);

  auto frame_timer = os.create_frame_timer();
  if (!frame_timer) return std::unexpected(frame_timer.error());
  held.frame_timer = std::move(*frame_timer);

  SystemClock clock;
  FileConfigStore store;
  EngineState state = init_engine_state(version, std::move(saved_wallpaper));
  state.own_process_name = own_process_name();
  EngineContext ctx{state, os, store, clock};
  ctx.commands.emplace(std::move(receiver));
  state.config = store.load();
  if (state.config->schedule.rotate_on_startup) rotate_next_wallpaper(ctx);
  build_surfaces(ctx);
  os.register_hotkeys(state.config->settings.hotkeys_enabled);
  // After the first mount, which fits the renderer's threads and memory
  // arenas to an address-space limit: the capture thread shares them.
  // Without its thread the engine goes on with a spectrum of zeros.
  if (state.audio) {
    if (auto capture = AudioCaptureThread::start(state.audio, platform::make_audio_loopback(state.audio->wake))) {
      held.audio_capture = ScopedStop([t = std::make_shared<AudioCaptureThread>(std::move(*capture))] { t->stop(); });
    }
  }

  run_engine_loop(ctx, held);
  return {};
}

}  // namespace kr::engine
