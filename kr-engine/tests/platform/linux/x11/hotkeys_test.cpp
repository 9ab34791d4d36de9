// The hotkeys' key grabs on a private X server, pressed with xdotool.
#include <gtest/gtest.h>
// Xlib after gtest: its None macro clashes with gtest's type list.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <string>
#include <vector>

#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"
#include "platform/linux/x11/hotkeys_linux.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_display.hpp"
#include "support/log_capture.hpp"

namespace kr::engine::linux_x11 {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<Hotkey>;

struct HotkeysFixture : ::testing::Test {
  HotkeysFixture() {
    install_x_error_handler();
    test::LogCapture::instance().clear();
    if (x.ok()) dpy.reset(XOpenDisplay(x.display().c_str()));
  }
  bool ready() const { return x.ok() && dpy; }
  // The hotkeys the key events that reach the grabs within `wait` stand for.
  Keys pressed(std::chrono::milliseconds wait = 3s) {
    Keys out;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
      while (XPending(dpy.get()) > 0) {
        XEvent ev;
        XNextEvent(dpy.get(), &ev);
        if (hotkeys.note_mapping_event(ev)) continue;
        if (ev.type != KeyPress && ev.type != KeyRelease) continue;
        if (auto h = hotkeys.translate(ev.xkey)) out.push_back(*h);
      }
      hotkeys.apply_mapping_change(dpy.get());
      pollfd fd{ConnectionNumber(dpy.get()), POLLIN, 0};
      ::poll(&fd, 1, 50);
    }
    return out;
  }
  // Presses the keys (one xdotool chord per entry) and collects what arrived.
  Keys press(const std::vector<std::string>& chords, std::size_t expected) {
    for (const std::string& c : chords) EXPECT_EQ(x.run("xdotool key " + c), 0) << c;
    Keys out;
    kr::testing::wait_until(
        [&] {
          for (Hotkey h : pressed(100ms)) out.push_back(h);
          return out.size() >= expected;
        },
        20s);
    for (Hotkey h : pressed(200ms)) out.push_back(h);  // nothing more comes
    return out;
  }

  // Switches the keyboard layout and takes in the mapping events until this
  // client's key symbols show it (`sym` on `code`).
  bool switch_layout(const std::string& layout, KeySym sym, KeyCode code) {
    if (x.run("setxkbmap " + layout) != 0) return false;
    return kr::testing::wait_until(
        [&] {
          pressed(50ms);
          return XKeysymToKeycode(dpy.get(), sym) == code;
        },
        20s);
  }

  kr::testing::Xvfb x;
  DisplayPtr dpy;
  X11Hotkeys hotkeys;
};

TEST_F(HotkeysFixture, EveryHotkeyFiresWhateverLockIsOnAndOtherChordsDoNot) {
  ASSERT_TRUE(ready()) << x.err();
  hotkeys.register_all(dpy.get(), true);
  EXPECT_EQ(hotkeys.held(), (Keys{Hotkey::NextWallpaper, Hotkey::RandomWallpaper, Hotkey::TogglePause,
                                  Hotkey::ToggleMute, Hotkey::ToggleDesktopIcons}));
  EXPECT_EQ(press({"ctrl+alt+n", "ctrl+alt+r", "ctrl+alt+p", "ctrl+alt+m", "ctrl+alt+d", "ctrl+n", "alt+n",
                   "ctrl+alt+shift+n"},
                  5),
            (Keys{Hotkey::NextWallpaper, Hotkey::RandomWallpaper, Hotkey::TogglePause, Hotkey::ToggleMute,
                  Hotkey::ToggleDesktopIcons}));

  // Num Lock and then Caps Lock on as well.
  ASSERT_EQ(x.run("xdotool key Num_Lock"), 0);
  EXPECT_EQ(press({"ctrl+alt+n"}, 1), Keys{Hotkey::NextWallpaper});
  ASSERT_EQ(x.run("xdotool key Caps_Lock"), 0);
  EXPECT_EQ(press({"ctrl+alt+d"}, 1), Keys{Hotkey::ToggleDesktopIcons});
  EXPECT_EQ(test::LogCapture::instance().lines(), std::vector<std::string>{});
}

TEST_F(HotkeysFixture, AKeyTakenByAnotherClientIsLoggedAndTheOthersStillRegister) {
  ASSERT_TRUE(ready()) << x.err();
  DisplayPtr other(XOpenDisplay(x.display().c_str()));
  ASSERT_TRUE(other);
  const KeyCode r = XKeysymToKeycode(other.get(), XK_r);
  XGrabKey(other.get(), r, ControlMask | Mod1Mask, DefaultRootWindow(other.get()), False, GrabModeAsync, GrabModeAsync);
  XSync(other.get(), False);

  hotkeys.register_all(dpy.get(), true);
  EXPECT_EQ(test::LogCapture::instance().lines(),
            std::vector<std::string>{"[WARN] [kr_engine::platform::windows::engine] 注册全局快捷键 id=2 失败: "
                                     "BadAccess (attempt to access private resource denied)"});
  EXPECT_EQ(hotkeys.held(),
            (Keys{Hotkey::NextWallpaper, Hotkey::TogglePause, Hotkey::ToggleMute, Hotkey::ToggleDesktopIcons}));
  EXPECT_EQ(press({"ctrl+alt+r", "ctrl+alt+p"}, 1), Keys{Hotkey::TogglePause});

  // Registering again (after a mount) takes nothing twice and logs the same.
  test::LogCapture::instance().clear();
  hotkeys.register_all(dpy.get(), true);
  EXPECT_EQ(test::LogCapture::instance().count("id=2"), 1u);
  EXPECT_EQ(test::LogCapture::instance().lines().size(), 1u);
}

TEST_F(HotkeysFixture, ANewKeyboardLayoutMovesTheGrabsToTheLettersNewKeys) {
  ASSERT_TRUE(ready()) << x.err();
  ASSERT_TRUE(switch_layout("us", XK_n, XKeysymToKeycode(dpy.get(), XK_n)));
  // On a Dvorak layout n sits on the key of l, r on o, p on r, d on h; the
  // key of n now types b.
  const KeyCode qwerty_n = XKeysymToKeycode(dpy.get(), XK_n);
  const KeyCode qwerty_l = XKeysymToKeycode(dpy.get(), XK_l);
  const KeyCode qwerty_o = XKeysymToKeycode(dpy.get(), XK_o);
  hotkeys.register_all(dpy.get(), true);
  // Another client holds Ctrl+Alt on the key r is about to move to.
  DisplayPtr other(XOpenDisplay(x.display().c_str()));
  ASSERT_TRUE(other);
  XGrabKey(other.get(), qwerty_o, ControlMask | Mod1Mask, DefaultRootWindow(other.get()), False, GrabModeAsync,
           GrabModeAsync);
  XSync(other.get(), False);

  ASSERT_TRUE(switch_layout("us dvorak", XK_n, qwerty_l));
  EXPECT_EQ(test::LogCapture::instance().lines(),
            std::vector<std::string>{"[WARN] [kr_engine::platform::windows::engine] 注册全局快捷键 id=2 失败: "
                                     "BadAccess (attempt to access private resource denied)"});
  EXPECT_EQ(hotkeys.held(),
            (Keys{Hotkey::NextWallpaper, Hotkey::TogglePause, Hotkey::ToggleMute, Hotkey::ToggleDesktopIcons}));
  EXPECT_EQ(press({"ctrl+alt+n", "ctrl+alt+r", "ctrl+alt+p", "ctrl+alt+m", "ctrl+alt+d", "ctrl+alt+b"}, 4),
            (Keys{Hotkey::NextWallpaper, Hotkey::TogglePause, Hotkey::ToggleMute, Hotkey::ToggleDesktopIcons}));
  // The old key of n was let go: another client can take it.
  const unsigned long mark = x_request_mark(other.get());
  XGrabKey(other.get(), qwerty_n, ControlMask | Mod1Mask, DefaultRootWindow(other.get()), False, GrabModeAsync,
           GrabModeAsync);
  EXPECT_EQ(x_error_since(other.get(), mark, true), 0);

  // Back on the first layout r returns to its free key; n's is held now.
  test::LogCapture::instance().clear();
  ASSERT_TRUE(switch_layout("us", XK_n, qwerty_n));
  EXPECT_EQ(test::LogCapture::instance().count("id=1 失败"), 1u);
  EXPECT_EQ(hotkeys.held(),
            (Keys{Hotkey::RandomWallpaper, Hotkey::TogglePause, Hotkey::ToggleMute, Hotkey::ToggleDesktopIcons}));
  EXPECT_EQ(press({"ctrl+alt+r", "ctrl+alt+d"}, 2), (Keys{Hotkey::RandomWallpaper, Hotkey::ToggleDesktopIcons}));
}

TEST_F(HotkeysFixture, TurnedOffEveryHotkeyIsReleasedForOtherClients) {
  ASSERT_TRUE(ready()) << x.err();
  hotkeys.register_all(dpy.get(), true);
  hotkeys.register_all(dpy.get(), false);
  EXPECT_EQ(hotkeys.held(), Keys{});
  EXPECT_EQ(press({"ctrl+alt+n"}, 0), Keys{});

  // Another client can now take each of them, with the lock modifiers too.
  DisplayPtr other(XOpenDisplay(x.display().c_str()));
  ASSERT_TRUE(other);
  const unsigned long mark = x_request_mark(other.get());
  for (KeySym sym : {XK_n, XK_r, XK_p, XK_m, XK_d}) {
    for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
      XGrabKey(other.get(), XKeysymToKeycode(other.get(), sym), ControlMask | Mod1Mask | locks,
               DefaultRootWindow(other.get()), False, GrabModeAsync, GrabModeAsync);
    }
  }
  EXPECT_EQ(x_error_since(other.get(), mark, true), 0);
}

TEST_F(HotkeysFixture, AHeldKeyFiresOnceUntilReleased) {
  ASSERT_TRUE(ready()) << x.err();
  hotkeys.register_all(dpy.get(), true);
  XKeyEvent key{};
  key.keycode = XKeysymToKeycode(dpy.get(), XK_n);
  key.state = ControlMask | Mod1Mask;
  struct Step {
    int type;
    Time time;
    bool fires;
  };
  const Step steps[] = {
      {KeyPress, 1000, true},    {KeyPress, 1700, false}, {KeyPress, 1733, false},  // repeats
      {KeyRelease, 1750, false}, {KeyPress, 1900, true},                            // pressed again
      {KeyPress, 9000, true},  // a release never came: a press long after counts again
  };
  for (const Step& s : steps) {
    key.type = s.type;
    key.time = s.time;
    EXPECT_EQ(hotkeys.translate(key).has_value(), s.fires) << s.time;
  }
}

}  // namespace
}  // namespace kr::engine::linux_x11
