#pragma once
// The taskbar look over the shell's taskbar windows: each window's policy is
// saved before its first change and put back when the style returns to
// system (or the engine stops).
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "kr/core/store/registry.hpp"
#include "kr/engine/platform/taskbar.hpp"

namespace kr::engine {

// The key and value of the system's transparency switch.
inline constexpr std::string_view registry_personalize_key =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
inline constexpr std::string_view registry_enable_transparency = "EnableTransparency";

// The policy a style gives the taskbar: `colorref` 0x00BBGGRR, `opacity`
// clamped to 0..1. None for system, and for transparent while the system's
// transparency is off (a transparent accent then shows a black taskbar);
// acrylic and blur become solid then.
std::optional<AccentPolicy> taskbar_accent_policy(kr::core::TaskbarStyle style, std::uint32_t colorref, float opacity,
                                                  bool transparency_on);

// The part of the first visible taskbar window that overlaps the monitor by
// at least 64 x 12 pixels, as fractions of the monitor.
std::optional<UnitRect> taskbar_rect_on_monitor(TaskbarShell& shell, std::int32_t x, std::int32_t y, std::uint32_t w,
                                                std::uint32_t h);

class ShellTaskbarLook final : public TaskbarLook {
 public:
  ShellTaskbarLook(TaskbarShell& shell, kr::core::RegistryStore registry)
      : shell_(shell), registry_(std::move(registry)) {}

  void apply_taskbar_look(kr::core::TaskbarStyle style, std::string_view color, float opacity) override;
  void forget_saved_taskbar_state() override;
  std::optional<UnitRect> taskbar_rect_on_monitor(std::int32_t x, std::int32_t y, std::uint32_t w,
                                                  std::uint32_t h) override {
    return kr::engine::taskbar_rect_on_monitor(shell_, x, y, w, h);
  }

  bool applied() const { return applied_.load(); }

 private:
  void restore();
  bool transparency_on() const;

  TaskbarShell& shell_;
  kr::core::RegistryStore registry_;
  // Set from the engine thread; guarded so that any thread may forget.
  std::mutex saved_mutex_;
  std::map<TaskbarWindow, AccentPolicy> saved_taskbar_accents_;
  std::atomic<bool> applied_{false};
};

}  // namespace kr::engine
