#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kr::engine {

// Messages to every top-level window that a system setting changed. Each is
// sent with a time-out per window and skips hung windows; results are not
// reported, as nobody answers a broadcast in a way that matters.
class SettingBroadcast {
 public:
  virtual ~SettingBroadcast() = default;
  // The desktop's colorization colour (0xAARRGGBB) changed.
  virtual void colorization_color_changed(std::uint32_t colorization, std::chrono::milliseconds timeout) = 0;
  // The named area of settings changed (e.g. "ImmersiveColorSet").
  virtual void setting_changed(std::string_view area, std::chrono::milliseconds timeout) = 0;
};

// This system's broadcast.
std::unique_ptr<SettingBroadcast> make_setting_broadcast();

}  // namespace kr::engine
