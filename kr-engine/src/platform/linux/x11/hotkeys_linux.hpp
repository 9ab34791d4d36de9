#pragma once
// The global hotkeys as passive key grabs on the root window: one grab per
// combination of the lock modifiers (Caps, Num and Scroll Lock), so that a
// hotkey works whichever of them is on. Held keys fire once.
#include <X11/Xlib.h>

#include <map>
#include <optional>
#include <vector>

#include "kr/engine/runtime/engine_event.hpp"

namespace kr::engine::linux_x11 {

class X11Hotkeys {
 public:
  // Releases every hotkey this client holds, then, when `enabled`, grabs
  // each in id order; one taken by another client is logged and skipped.
  void register_all(Display* dpy, bool enabled);
  // The hotkey a key event on the root window stands for; none for a
  // release, an auto-repeated press or any other key.
  std::optional<Hotkey> translate(const XKeyEvent& ev);
  // Notes a keyboard or modifier mapping change (a new layout, xmodmap):
  // the key codes of the letters and the lock modifiers' masks may have
  // moved, so the next `apply_mapping_change` grabs again. Any other event
  // is left alone; returns whether it was one.
  bool note_mapping_event(XEvent& ev);
  // After the notes of one batch of events: the grabs of the old key codes
  // are released and the hotkeys grabbed again on the new ones, once.
  void apply_mapping_change(Display* dpy);
  // The ids held now, in id order.
  std::vector<Hotkey> held() const;

 private:
  struct Grab {
    Hotkey id;
    KeyCode code;
  };
  void release_all(Display* dpy);
  std::vector<unsigned> lock_combinations() const;

  std::vector<Grab> grabs_;
  bool enabled_ = false;          // as last registered
  bool mapping_changed_ = false;  // noted, not yet applied
  unsigned lock_mask_ = 0;        // every lock modifier's mask
  // Hotkeys pressed and not yet released, with the time of their last
  // press: a release lost to a broken grab must not hold one back forever.
  std::map<KeyCode, Time> down_;
};

}  // namespace kr::engine::linux_x11
