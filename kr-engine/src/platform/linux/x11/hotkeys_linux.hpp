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
  unsigned lock_mask_ = 0;  // every lock modifier's mask
  // Hotkeys pressed and not yet released, with the time of their last
  // press: a release lost to a broken grab must not hold one back forever.
  std::map<KeyCode, Time> down_;
};

}  // namespace kr::engine::linux_x11
