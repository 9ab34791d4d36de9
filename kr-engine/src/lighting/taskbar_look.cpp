/*
 * Restyles the Windows taskbar and can put its earlier look back. taskbar_accent_policy turns
 * style, colour and opacity into an accent, and apply_taskbar_look sets it on each taskbar window
 * after saving what was there, for restore to write back. The applied_ flag tells whether there is
 * anything to undo, and saved_mutex_ guards the saved accents. Separately, taskbar_rect_on_monitor
 * locates a visible taskbar as fractions of a monitor.
 */
#include "kr/engine/lighting/taskbar_look.hpp"

#include <algorithm>
#include <cmath>

#include "kr/engine/lighting/accent.hpp"
#include "kr/engine/runtime/log.hpp"

namespace kr::engine {

using kr::core::TaskbarStyle;

namespace {

// round(o x scale) with halves away from zero, clamped to 0..255.
std::uint32_t alpha_of(float opacity, float scale) {
  return static_cast<std::uint32_t>(std::clamp(std::round(opacity * scale), 0.0f, 255.0f));
}

AccentPolicy accent(std::uint32_t state, std::uint32_t gradient) { return {state, 2, gradient, 0}; }

}  // namespace

std::optional<AccentPolicy> taskbar_accent_policy(TaskbarStyle style, std::uint32_t colorref, float opacity,
                                                  bool transparency_on) {
  // NaN reads as fully clear.
  const float o = opacity >= 0.0f ? std::min(opacity, 1.0f) : 0.0f;
  // Clears the top byte, which holds the alpha in the gradient value.
  const std::uint32_t rgb = colorref & 0x00FFFFFF;
  const AccentPolicy solid = accent(accent_gradient, 0xFF000000 | rgb);
  switch (style) {
    case TaskbarStyle::system:
      return std::nullopt;
    case TaskbarStyle::transparent: {
      // Unlike acrylic and blur there is no solid fallback here; the empty result makes
      // apply_taskbar_look undo any earlier override.
      if (!transparency_on) return std::nullopt;
      const std::uint32_t a = alpha_of(o, 230.0f);
      // Alphas below 5 drop the colour as well: opacity 0.01 gives 2.3, rounds to 2 and yields 0,
      // while 0.5 gives 115 and keeps the tint.
      return accent(accent_transparent_gradient, a < 5 ? 0 : a << 24 | rgb);
    }
    case TaskbarStyle::acrylic: {
      if (!transparency_on) return solid;
      // Alpha 0 would make the system drop the tint altogether.
      const std::uint32_t a = std::min<std::uint32_t>(std::max<std::uint32_t>(alpha_of(o, 245.0f), 1), 250);
      return accent(accent_acrylic_blur_behind, a << 24 | rgb);
    }
    case TaskbarStyle::blur: {
      if (!transparency_on) return solid;
      // Opacity 0 still yields alpha 1, and 0.5 gives 117.5, rounded to 118.
      const std::uint32_t a = std::min<std::uint32_t>(std::max<std::uint32_t>(alpha_of(o, 235.0f), 1), 245);
      return accent(accent_blur_behind, a << 24 | rgb);
    }
    case TaskbarStyle::solid:
      return solid;
  }
  return std::nullopt;
}

std::optional<UnitRect> taskbar_rect_on_monitor(TaskbarShell& shell, std::int32_t x, std::int32_t y, std::uint32_t w,
                                                std::uint32_t h) {
  if (w == 0 || h == 0) return std::nullopt;
  // 64-bit sums, since x + w can exceed the 32-bit range.
  const std::int64_t left = x, top = y, right = left + w, bottom = top + h;
  for (const TaskbarWindow window : shell.find_taskbar_windows()) {
    if (!shell.is_window_visible(window)) continue;
    const auto r = shell.window_rect(window);
    if (!r) continue;
    // An auto-hidden taskbar shows only a few pixels, a vertical one may be
    // narrow: neither gets a backdrop.
    const std::int64_t x0 = std::max<std::int64_t>(r->left, left), y0 = std::max<std::int64_t>(r->top, top);
    // Negative when the window lies beside this monitor, so the minimum width test also rejects
    // taskbars of other monitors.
    const std::int64_t ow = std::min<std::int64_t>(r->right, right) - x0;
    if (ow < 64) continue;
    const std::int64_t oh = std::min<std::int64_t>(r->bottom, bottom) - y0;
    if (oh < 12) continue;
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    // On a 1920x1080 monitor at 0,0, a taskbar from 0,1040 to 1920,1080 gives x 0, y 0.963, width
    // 1 and height 0.037.
    return UnitRect{static_cast<float>(x0 - left) / fw, static_cast<float>(y0 - top) / fh, static_cast<float>(ow) / fw,
                    static_cast<float>(oh) / fh};
  }
  return std::nullopt;
}

bool ShellTaskbarLook::transparency_on() const {
  // Off only when the switch is read and is 0; anything unreadable counts as on.
  const auto value = registry_.get(registry_personalize_key, registry_enable_transparency);
  if (!value || !*value) return true;
  const auto* dword = std::get_if<std::uint32_t>(&**value);
  return dword == nullptr || *dword != 0;
}

void ShellTaskbarLook::apply_taskbar_look(TaskbarStyle style, std::string_view color, float opacity) {
  if (style == TaskbarStyle::system) {
    restore();
    return;
  }
  const bool transparent_ok = transparency_on();
  const auto policy = taskbar_accent_policy(style, hex_to_colorref(color), opacity, transparent_ok);
  if (!policy) {
    log_warn(log_target::desktop, "系统已关闭透明效果，跳过全透明任务栏覆写以避免 Windows 任务栏变黑");
    if (applied_.load()) restore();
    return;
  }
  const CompositionCalls calls = shell_.load_window_composition_attribute();
  if (!calls.set) return;
  const auto windows = shell_.find_taskbar_windows();
  if (windows.empty()) return;
  for (const TaskbarWindow window : windows) {
    if (calls.get) {
      // Only the first change saves: a restore returns to the system's own look.
      const std::lock_guard lock(saved_mutex_);
      if (!saved_taskbar_accents_.contains(window)) {
        // An accent that cannot be read is saved as a default AccentPolicy, which is what restore
        // then writes.
        saved_taskbar_accents_.emplace(window, shell_.get_window_accent(window).value_or(AccentPolicy{}));
      }
    }
    // When the acrylic accent is refused, plain blur is tried with the same tint.
    if (!shell_.set_window_accent(window, *policy) && policy->accent_state == accent_acrylic_blur_behind) {
      AccentPolicy blur = *policy;
      blur.accent_state = accent_blur_behind;
      (void)shell_.set_window_accent(window, blur);
    }
  }
  applied_.store(true);
}

void ShellTaskbarLook::restore() {
  // The exchange lets just one of several concurrent callers do the restoring.
  if (!applied_.exchange(false)) return;  // nothing was changed, nothing is told
  std::map<TaskbarWindow, AccentPolicy> saved;
  {
    const std::lock_guard lock(saved_mutex_);
    // Taking the whole map under the lock keeps the shell calls below outside it, and the next
    // apply saves afresh.
    saved.swap(saved_taskbar_accents_);
  }
  if (!shell_.load_window_composition_attribute().set) return;
  for (const TaskbarWindow window : shell_.find_taskbar_windows()) {
    // The windows are looked up anew, so a taskbar created since the save has no entry and gets
    // the default accent.
    const auto it = saved.find(window);
    const AccentPolicy policy =
        it != saved.end() && it->second.accent_state != accent_disabled ? it->second : AccentPolicy{};
    (void)shell_.set_window_accent(window, policy);
    shell_.notify_look_changed(window);
  }
}

// Drops the saved accents without touching any window; restore then does nothing until a later
// apply sets applied_ again.
void ShellTaskbarLook::forget_saved_taskbar_state() {
  const std::lock_guard lock(saved_mutex_);
  applied_.store(false);
  saved_taskbar_accents_.clear();
}

}  // namespace kr::engine
