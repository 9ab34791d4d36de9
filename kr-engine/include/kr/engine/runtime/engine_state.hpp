#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/model/config.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/engine/desktop/geometry.hpp"
#include "kr/engine/desktop/monitors.hpp"
#include "kr/engine/lighting/led_sync.hpp"
#include "kr/engine/platform/desktop_host.hpp"
#include "kr/engine/platform/render_device.hpp"
#include "kr/engine/policy/policy_state.hpp"
#include "kr/engine/render/grade.hpp"
#include "kr/engine/render/shader_scene.hpp"
#include "kr/engine/render/taskbar_backdrop.hpp"
#include "kr/engine/render/video_frame.hpp"
#include "kr/engine/runtime/engine_loop.hpp"
#include "kr/engine/video/player.hpp"

namespace kr::engine {

struct AudioCells;

// Why a surface rests (0-10); anything above 10 runs.
using PauseReason = std::uint8_t;
inline constexpr PauseReason pause_running = 255;

// What a surface shows.
struct SurfaceContent {
  enum class Kind : std::uint8_t { Video, Image, Live, Message };
  Kind kind = Kind::Message;
  std::string player_key;                           // Video: the wallpaper id of its player
  std::string text;                                 // Message: the state text shown instead of a picture
  std::unique_ptr<ShaderSceneRenderer> renderer{};  // Live
  std::unique_ptr<platform::Texture> image{};       // Image: the monitor-sized picture
  std::shared_ptr<ShaderPass> image_pass{};         // Image: the pass that draws it, one per mount
  kr::core::WallpaperAdjustments adjustments{};     // Video: clamped
  std::unique_ptr<platform::Texture> grade_target;  // Video: the grade buffer, when graded

  static SurfaceContent message(std::string t) {
    SurfaceContent c;
    c.text = std::move(t);
    return c;
  }
  static SurfaceContent picture(std::unique_ptr<platform::Texture> t, std::shared_ptr<ShaderPass> pass) {
    SurfaceContent c;
    c.kind = Kind::Image;
    c.image = std::move(t);
    c.image_pass = std::move(pass);
    return c;
  }
  static SurfaceContent live(std::unique_ptr<ShaderSceneRenderer> r) {
    SurfaceContent c;
    c.kind = Kind::Live;
    c.renderer = std::move(r);
    return c;
  }
};

// One mounted monitor.
struct Surface {
  MonitorInfo monitor;
  std::string wallpaper_id;
  SurfaceContent content;
  WindowHandle hwnd = 0;
  std::unique_ptr<platform::SwapChain> swap_chain;
  std::uint32_t width = 1, height = 1;
  bool hdr = false;
  // The visible taskbar over this monitor as fractions of it (x, y, w, h).
  std::optional<UnitRect> taskbar_rect;
  bool has_frame = true;
  // Drawn and handed to the device, not yet presented: a frame in flight.
  bool frame_submitted = false;
  kr::core::FitMode fit = kr::core::FitMode::cover;
  PauseReason pause = pause_running;
};

// Graphics devices lost soon after their mount, in a row: from a few on, the
// re-mount waits (`retry_at`), and custom shaders on screen are drawn with
// the fall-back gradient from then on.
struct DeviceLossGuard {
  std::uint32_t streak = 0;
  std::optional<Clock::time_point> mounted_at;
  std::optional<Clock::time_point> retry_at;
  std::vector<std::string> shunned_custom_shaders;  // wallpaper ids
};

// The engine's access to config.json: the locked load, and one locked
// transaction (load, change, save) that answers the saved document. The
// documents are shared with the store rather than copied (see
// update_shared_config_locked); they are made with
// std::make_shared<kr::core::Config>.
class EngineConfigStore {
 public:
  virtual ~EngineConfigStore() = default;
  virtual kr::core::SharedConfig load() = 0;
  // `held` is the engine's document: the store may make the change on it in
  // place, and then leaves it as the saved document, or as it was when the
  // save fails.
  virtual kr::core::Result<kr::core::SharedConfig> transact(const std::function<void(kr::core::Config&)>& change,
                                                            kr::core::SharedConfig& held) = 0;
  // `doc` as the engine's own, for a change kept in memory only; copied
  // only when others still hold it.
  virtual kr::core::Config& own(kr::core::SharedConfig& doc);
};

// The engine thread's state. Only the engine thread touches it.
struct EngineState {
  EngineFlags flags;  // the user's pause, session lock, display power
  std::unique_ptr<DesktopHost> host;
  std::string version;
  // Never empty; shared with the configuration store.
  kr::core::SharedConfig config = std::make_shared<kr::core::Config>();
  // Documents replaced by a command, freed once its reply went out: freeing
  // a large library takes tens of milliseconds.
  std::vector<kr::core::SharedConfig> retired_configs;
  kr::core::LayoutMode base_layout = kr::core::LayoutMode::clone;
  std::vector<kr::core::Assignment> base_assignments;
  std::vector<kr::core::Assignment> applied_assignments;
  std::optional<std::string> active_rule_label;
  std::vector<MonitorInfo> monitors;
  // Declared before the surfaces so that they are released first.
  std::unique_ptr<platform::RenderDevice> device;
  std::optional<GradePipeline> grade_pipeline;
  std::optional<TaskbarPipeline> taskbar_pipeline;
  std::optional<VideoPipeline> video_pipeline;
  std::vector<Surface> surfaces;
  std::string taskbar_color = "#1e293b";
  std::string accent_color = "#38bdf8";
  std::optional<std::string> saved_wallpaper_path;
  std::optional<std::string> policy_note;
  Clock::time_point last_frame_time{};
  std::optional<Clock::time_point> fade_start;
  // Players by wallpaper id, after the surfaces so that they go first.
  std::vector<std::pair<std::string, VideoPlayer>> players;
  // Shared with the audio capture thread; none when they could not be made.
  std::shared_ptr<AudioCells> audio;
  std::uint64_t playlist_offset = 0;
  std::uint64_t random_counter = 1;
  ScreenRect virtual_desktop_box{0, 0, 1920, 1080};
  std::uint32_t frame_rate_cap = 60;
  UnitPoint smoothed_cursor;
  // Live surfaces are drawn at this fraction of their size and stretched.
  float render_scale = 1.0f;
  DeviceLossGuard device_loss;
  bool icons_auto_hidden = false;
  PausePolicyState policy;
  // The engine's own normalised program name (its own sound never mutes it).
  std::string own_process_name;
  // Whether the capture thread should capture; read there.
  std::shared_ptr<std::atomic<bool>> audio_wanted = std::make_shared<std::atomic<bool>>(false);
  LedSyncState led_sync;
};

// Puts `next` in place of the engine's document; the old one goes to
// `retired_configs`.
void replace_config(EngineState& state, kr::core::SharedConfig next);

// The state at start: the version, the defaults, the saved system wallpaper.
EngineState init_engine_state(std::string version, std::optional<std::string> saved_wallpaper_path);

// The status label of a pause reason, or none while the surface runs.
std::optional<std::string_view> pause_label(PauseReason reason);

}  // namespace kr::engine
