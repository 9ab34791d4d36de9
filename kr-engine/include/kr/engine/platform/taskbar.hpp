#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kr/core/model/settings.hpp"
#include "kr/engine/desktop/geometry.hpp"

namespace kr::engine {

// The taskbar's look as the engine sets it, and where the taskbar lies.
// `system` puts back the state the taskbar had before the first change.
class TaskbarLook {
 public:
  virtual ~TaskbarLook() = default;
  virtual void apply_taskbar_look(kr::core::TaskbarStyle style, std::string_view color, float opacity) = 0;
  // Forgets the saved pre-change state (the taskbar was re-created).
  virtual void forget_saved_taskbar_state() = 0;
  // The visible taskbar over the monitor rectangle as fractions of it
  // (x, y, w, h); none when no taskbar covers enough of it.
  virtual std::optional<UnitRect> taskbar_rect_on_monitor(std::int32_t x, std::int32_t y, std::uint32_t w,
                                                          std::uint32_t h) = 0;
};

// How the shell composes a window: accent state, flags, the gradient colour
// 0xAABBGGRR and an animation id, in this order.
struct AccentPolicy {
  std::uint32_t accent_state = 0;
  std::uint32_t accent_flags = 0;
  std::uint32_t gradient_color = 0;
  std::uint32_t animation_id = 0;
  friend bool operator==(const AccentPolicy&, const AccentPolicy&) = default;
};

// Accent states.
inline constexpr std::uint32_t accent_disabled = 0;
inline constexpr std::uint32_t accent_gradient = 1;
inline constexpr std::uint32_t accent_transparent_gradient = 2;
inline constexpr std::uint32_t accent_blur_behind = 3;
inline constexpr std::uint32_t accent_acrylic_blur_behind = 4;

using TaskbarWindow = std::uint64_t;

// A window's rectangle in screen pixels (right and bottom exclusive).
struct WindowRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

// Which of the two composition calls the system offers.
struct CompositionCalls {
  bool set = false;
  bool get = false;  // only ever true together with `set`
};

// The desktop shell's taskbar windows and their accent policies.
class TaskbarShell {
 public:
  virtual ~TaskbarShell() = default;
  // The primary taskbar first (when there is one), then every secondary one.
  virtual std::vector<TaskbarWindow> find_taskbar_windows() = 0;
  virtual CompositionCalls load_window_composition_attribute() = 0;
  // The window's current policy; none when it cannot be read.
  virtual std::optional<AccentPolicy> get_window_accent(TaskbarWindow window) = 0;
  // False when the system refused the policy.
  virtual bool set_window_accent(TaskbarWindow window, const AccentPolicy& policy) = 0;
  virtual bool is_window_visible(TaskbarWindow window) = 0;
  virtual std::optional<WindowRect> window_rect(TaskbarWindow window) = 0;
  // Tells the window its composition, theme and colour set changed and
  // redraws it whole; failures are ignored.
  virtual void notify_look_changed(TaskbarWindow window) = 0;
};

}  // namespace kr::engine
