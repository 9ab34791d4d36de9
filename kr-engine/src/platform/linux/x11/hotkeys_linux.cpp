#include "platform/linux/x11/hotkeys_linux.hpp"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <fmt/format.h>

#include "kr/engine/runtime/log.hpp"
#include "kr/engine/tray/tray_menu.hpp"
#include "platform/linux/x11/x11_desktop.hpp"

namespace kr::engine::linux_x11 {

namespace {

constexpr unsigned hotkey_modifiers = ControlMask | Mod1Mask;
// Longer than the keyboard's delay before it starts repeating.
constexpr Time repeat_gap_ms = 1500;

// The modifier mask a key symbol is bound to; 0 when it is bound to none.
unsigned modifier_mask_of(Display* dpy, KeySym sym) {
  const KeyCode code = XKeysymToKeycode(dpy, sym);
  if (code == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (!map) return 0;
  unsigned mask = 0;
  for (int mod = 0; mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == code) mask |= 1u << mod;
    }
  }
  XFreeModifiermap(map);
  return mask;
}

std::string x_error_text(Display* dpy, int code) {
  char text[256] = {};
  XGetErrorText(dpy, code, text, sizeof text);
  return text[0] ? std::string(text) : fmt::format("X11 error {}", code);
}

}  // namespace

std::vector<unsigned> X11Hotkeys::lock_combinations() const {
  std::vector<unsigned> locks{0};
  for (unsigned bit = 1; bit != 0 && bit <= lock_mask_; bit <<= 1) {
    if ((lock_mask_ & bit) == 0) continue;
    const std::size_t n = locks.size();
    for (std::size_t i = 0; i < n; ++i) locks.push_back(locks[i] | bit);
  }
  return locks;
}

void X11Hotkeys::release_all(Display* dpy) {
  const Window root = DefaultRootWindow(dpy);
  for (const Grab& g : grabs_) {
    for (unsigned locks : lock_combinations()) XUngrabKey(dpy, g.code, hotkey_modifiers | locks, root);
  }
  grabs_.clear();
  down_.clear();
  XSync(dpy, False);
}

void X11Hotkeys::register_all(Display* dpy, bool enabled) {
  if (!dpy) return;
  release_all(dpy);
  enabled_ = enabled;
  if (!enabled) return;
  // Without this a held key arrives as release-press pairs.
  XkbSetDetectableAutoRepeat(dpy, True, nullptr);
  lock_mask_ = LockMask | modifier_mask_of(dpy, XK_Num_Lock) | modifier_mask_of(dpy, XK_Scroll_Lock);
  lock_mask_ &= ~hotkey_modifiers;
  const Window root = DefaultRootWindow(dpy);
  for (const HotkeyBinding& h : hotkey_table()) {
    const KeySym sym = XStringToKeysym(std::string(1, static_cast<char>(h.letter - 'A' + 'a')).c_str());
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    const auto id = static_cast<std::uint32_t>(h.id);
    if (code == 0) {
      log_warn(log_target::engine, "注册全局快捷键 id={} 失败: {}", id, "no key for the letter on this keyboard");
      continue;
    }
    const unsigned long mark = x_request_mark(dpy);
    const std::vector<unsigned> combos = lock_combinations();
    for (unsigned locks : combos)
      XGrabKey(dpy, code, hotkey_modifiers | locks, root, False, GrabModeAsync, GrabModeAsync);
    if (const int err = x_error_since(dpy, mark, true); err != 0) {
      // Another client holds some of the combinations: let go of ours so
      // the hotkey is either whole or not there.
      for (unsigned locks : combos) XUngrabKey(dpy, code, hotkey_modifiers | locks, root);
      XSync(dpy, False);
      log_warn(log_target::engine, "注册全局快捷键 id={} 失败: {}", id, x_error_text(dpy, err));
      continue;
    }
    grabs_.push_back({h.id, code});
  }
}

std::optional<Hotkey> X11Hotkeys::translate(const XKeyEvent& ev) {
  const auto code = static_cast<KeyCode>(ev.keycode);
  const Grab* grab = nullptr;
  for (const Grab& g : grabs_) {
    if (g.code == code) grab = &g;
  }
  if (!grab) return std::nullopt;
  if (ev.type == KeyRelease) {
    down_.erase(code);
    return std::nullopt;
  }
  const unsigned modifiers =
      ev.state & (ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask);
  if (ev.type != KeyPress || (modifiers & ~lock_mask_) != hotkey_modifiers) return std::nullopt;
  // A second press before the release is the key repeating (repeats come
  // many times a second, so a long quiet gap means the release was lost).
  const auto [entry, first] = down_.try_emplace(code, ev.time);
  const Time last = entry->second;
  entry->second = ev.time;
  if (!first && ev.time - last < repeat_gap_ms) return std::nullopt;
  return grab->id;
}

bool X11Hotkeys::note_mapping_event(XEvent& ev) {
  if (ev.type != MappingNotify) return false;
  // Xlib's cached key symbols and modifier map are stale until refreshed.
  XRefreshKeyboardMapping(&ev.xmapping);
  if (ev.xmapping.request == MappingKeyboard || ev.xmapping.request == MappingModifier) mapping_changed_ = true;
  return true;
}

void X11Hotkeys::apply_mapping_change(Display* dpy) {
  if (!mapping_changed_) return;
  mapping_changed_ = false;
  if (enabled_) register_all(dpy, true);
}

std::vector<Hotkey> X11Hotkeys::held() const {
  std::vector<Hotkey> out;
  for (const Grab& g : grabs_) out.push_back(g.id);
  return out;
}

}  // namespace kr::engine::linux_x11
