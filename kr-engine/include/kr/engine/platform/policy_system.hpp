#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr/core/model/error.hpp"
#include "kr/engine/desktop/geometry.hpp"

namespace kr::engine {

// One entry of a process snapshot: the normalised program name and the parent.
struct ProcessEntry {
  std::string name;
  std::uint32_t parent = 0;
  bool operator==(const ProcessEntry&) const = default;
};

// Every running process by id.
using ProcessSnapshot = std::map<std::uint32_t, ProcessEntry>;

// One playing stream of the sound server, as the audio-session scan sees it.
struct AudioSession {
  bool active = false;         // not corked
  bool system_sounds = false;  // the desktop's own event sounds
  std::uint32_t process_id = 0;
  float peak = 0;  // 0..1, the loudest sample since the last scan
};

// Processor time counters of one reading, all in one unit (the system's
// clock ticks). `kernel` includes `idle`, as the totals are formed from
// kernel + user.
struct CpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
  bool operator==(const CpuTimes&) const = default;
};

// The power source as the system reports it.
struct PowerStatus {
  bool on_battery = false;
  bool battery_saver = false;
  std::uint8_t battery_percent = 255;  // 255: not known
};

// A top-level window as the policy judges it.
struct WindowFacts {
  bool visible = false;
  bool minimized = false;
  bool maximized = false;
  // Not on the current virtual desktop (it cannot be seen now).
  bool cloaked = false;
  bool has_owner = false;
  std::string class_name;
  std::string title;
  std::optional<ScreenRect> rect;  // the frame's bounds on the virtual screen
  std::uint32_t process_id = 0;
};

// What the pause policy and the running-apps list ask of the machine. Every
// query reports failure as absence; the pass decides which it needs, so
// each is called only when a setting asks for it.
class PolicySystem {
 public:
  virtual ~PolicySystem() = default;
  // The sound server's streams. A failure drops the cached connection.
  virtual kr::core::Result<std::vector<AudioSession>> audio_sessions() = 0;
  // A pass that needed no scan: whatever measures the streams between
  // scans may stop until the next one (the connection stays).
  virtual void rest_audio_sessions() {}
  // The system's processor counters; none when they cannot be read.
  virtual std::optional<CpuTimes> system_times() = 0;
  // This process's own processor time (kernel + user), 0 when unreadable.
  virtual std::uint64_t own_process_time() = 0;
  // The shell reports a presentation or an exclusive full-screen program.
  virtual bool notification_busy() = 0;
  virtual PowerStatus power_status() = 0;
  virtual std::optional<WindowFacts> foreground_window() = 0;
  // Every top-level window, in the window system's order.
  virtual std::vector<WindowFacts> top_level_windows() = 0;
  virtual bool remote_session() = 0;
  virtual ProcessSnapshot process_snapshot() = 0;
  // The full path of a process's program; none for id 0 or when unreadable.
  virtual std::optional<std::string> process_image_path(std::uint32_t process_id) = 0;
  virtual std::uint32_t current_process_id() = 0;
};

// A system that reports nothing: no sound, no load, on mains power, no
// windows, no processes.
class QuietPolicySystem : public PolicySystem {
 public:
  kr::core::Result<std::vector<AudioSession>> audio_sessions() override { return std::vector<AudioSession>{}; }
  std::optional<CpuTimes> system_times() override { return std::nullopt; }
  std::uint64_t own_process_time() override { return 0; }
  bool notification_busy() override { return false; }
  PowerStatus power_status() override { return {}; }
  std::optional<WindowFacts> foreground_window() override { return std::nullopt; }
  std::vector<WindowFacts> top_level_windows() override { return {}; }
  bool remote_session() override { return false; }
  ProcessSnapshot process_snapshot() override { return {}; }
  std::optional<std::string> process_image_path(std::uint32_t) override { return std::nullopt; }
  std::uint32_t current_process_id() override { return 0; }
};

}  // namespace kr::engine
