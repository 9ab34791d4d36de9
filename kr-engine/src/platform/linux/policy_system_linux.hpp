#pragma once
// What the pause policy samples on this system: the X server's windows, the
// sound server's streams, /proc, the power-supply class and logind.
#include <X11/Xlib.h>

#include "kr/engine/platform/policy_system.hpp"
#include "platform/linux/audio/sink_input_meter.hpp"
#include "platform/linux/dbus/logind_session.hpp"
#include "platform/linux/x11/window_probes.hpp"

namespace kr::engine::linux_policy {

class LinuxPolicySystem final : public PolicySystem {
 public:
  // Both may be absent (no display: no windows; no session: not remote).
  LinuxPolicySystem(Display* const* dpy, linux_dbus::LogindSession* logind) : windows_(dpy), logind_(logind) {}

  kr::core::Result<std::vector<AudioSession>> audio_sessions() override { return sound_.scan(); }
  void rest_audio_sessions() override { sound_.rest(); }
  std::optional<CpuTimes> system_times() override;
  std::uint64_t own_process_time() override;
  // The desktop has no presentation state of the shell's kind.
  bool notification_busy() override { return false; }
  PowerStatus power_status() override;
  std::optional<WindowFacts> foreground_window() override { return windows_.foreground_window(); }
  std::vector<WindowFacts> top_level_windows() override { return windows_.top_level_windows(); }
  bool remote_session() override { return logind_ && logind_->remote(); }
  ProcessSnapshot process_snapshot() override;
  std::optional<std::string> process_image_path(std::uint32_t process_id) override;
  std::uint32_t current_process_id() override;

 private:
  linux_x11::X11WindowProbes windows_;
  linux_audio::SinkInputMeter sound_;
  linux_dbus::LogindSession* logind_;
};

}  // namespace kr::engine::linux_policy
