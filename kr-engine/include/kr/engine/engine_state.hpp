#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/config.hpp"
#include "kr/core/error.hpp"
#include "kr/engine/engine_loop.hpp"
#include "kr/engine/monitors.hpp"
#include "kr/engine/platform/desktop_host.hpp"

namespace kr::engine {

// Why a surface rests (0-10); anything above 10 runs.
using PauseReason = std::uint8_t;
inline constexpr PauseReason pause_running = 255;

// What a surface shows.
struct SurfaceContent {
  enum class Kind : std::uint8_t { Video, Image, Live, Message };
  Kind kind = Kind::Message;
  std::string player_key;  // Video: the wallpaper id of its player
  std::string text;        // Message: the state text shown instead of a picture

  static SurfaceContent message(std::string t) { return {Kind::Message, {}, std::move(t)}; }
};

// One mounted monitor.
struct Surface {
  MonitorInfo monitor;
  std::string wallpaper_id;
  SurfaceContent content;
  WindowHandle hwnd = 0;
  std::uint32_t width = 1, height = 1;
  bool hdr = false;
  bool has_frame = true;
  kr::core::FitMode fit = kr::core::FitMode::cover;
  PauseReason pause = pause_running;
};

// One video player as the status reply sees it.
struct PlayerStatus {
  std::optional<std::string> error;
};

// The engine's access to config.json: the locked load, and one locked
// transaction (load, change, save) that answers the saved document.
class EngineConfigStore {
 public:
  virtual ~EngineConfigStore() = default;
  virtual kr::core::Config load() = 0;
  virtual kr::core::Result<kr::core::Config> transact(const std::function<void(kr::core::Config&)>& change) = 0;
};

// The engine thread's state. Only the engine thread touches it.
struct EngineState {
  EngineFlags flags;  // the user's pause, session lock, display power
  std::optional<DesktopHost> host;
  std::string version;
  kr::core::Config config;
  kr::core::LayoutMode base_layout = kr::core::LayoutMode::clone;
  std::vector<kr::core::Assignment> base_assignments;
  std::vector<kr::core::Assignment> applied_assignments;
  std::optional<std::string> active_rule_label;
  std::vector<MonitorInfo> monitors;
  std::vector<Surface> surfaces;
  std::string taskbar_color = "#1e293b";
  std::string accent_color = "#38bdf8";
  std::optional<std::string> saved_wallpaper_path;
  std::optional<std::string> policy_note;
  Clock::time_point last_frame_time{};
  std::optional<Clock::time_point> fade_start;
  // Players by wallpaper id; filled once video playback exists.
  std::vector<std::pair<std::string, PlayerStatus>> players;
  bool audio_active = false;
  std::uint64_t playlist_offset = 0;
  std::uint64_t random_counter = 1;
  std::array<std::int32_t, 4> virtual_desktop_box{0, 0, 1920, 1080};
  std::uint32_t frame_rate_cap = 60;
  bool icons_auto_hidden = false;
};

// The state at start: the version, the defaults, the saved system wallpaper.
EngineState init_engine_state(std::string version, std::optional<std::string> saved_wallpaper_path);

// The status label of a pause reason, or none while the surface runs.
std::optional<std::string_view> pause_label(PauseReason reason);

}  // namespace kr::engine
