/*
 * Implements the engine's platform on one X connection plus descriptors for timers, D-Bus, signals
 * and wakers. open_message_window() comes before other X work, as it sets the dpy_raw_ whose
 * address the hosting, taskbar and policy objects hold. In the loop, wait() sleeps until a source
 * is ready, and pump() drains the sources and turns what it finds into EngineEvents. The
 * ScopedStops handed out capture this, so they must run before the platform is destroyed.
 */
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "kr/core/platform/files.hpp"
#include "kr/core/platform/process.hpp"
#include "kr/core/platform/single_instance_lock.hpp"
#include "kr/engine/lighting/taskbar_look.hpp"
#include "kr/engine/platform/engine_platform.hpp"
#include "platform/linux/dbus/logind_session.hpp"
#include "platform/linux/dbus/tray_item.hpp"
#include "platform/linux/gl/egl_context.hpp"
#include "platform/linux/gl/gl_device.hpp"
#include "platform/linux/policy_system_linux.hpp"
#include "platform/linux/stop_signals.hpp"
#include "platform/linux/timer_fd.hpp"
#include "platform/linux/x11/hotkeys_linux.hpp"
#include "platform/linux/x11/x11_desktop.hpp"
#include "platform/linux/x11/x11_display.hpp"

namespace kr::engine {

namespace {

using linux_timers::TimerFd;

class LinuxEnginePlatform final : public EnginePlatform {
 public:
  // The hosting and the taskbar shell get the address of dpy_raw_, not its value, because the
  // display is opened later. shell_dir is used twice and therefore not moved.
  LinuxEnginePlatform(std::filesystem::path lock_file, std::filesystem::path shell_dir)
      : lock_file_(std::move(lock_file)),
        hosting_(&dpy_raw_, shell_dir),
        taskbar_shell_(&dpy_raw_, shell_dir / "taskbar"),
        taskbar_(taskbar_shell_, kr::core::RegistryStore()) {}

  kr::core::Result<std::optional<ScopedStop>> acquire_single_instance() override {
    // The folder is checked through its descriptor before anything is made
    // in it: a link planted in its place is refused, its target untouched.
    auto folder = kr::core::platform::PrivateFolder::open(lock_file_.parent_path());
    if (!folder) return kr::core::fail(fmt::format("创建单实例互斥量失败: {}", folder.error().message));
    auto lock = kr::core::platform::SingleInstanceLock::try_acquire(*folder, lock_file_.filename().string());
    if (!lock) return kr::core::fail(fmt::format("创建单实例互斥量失败: {}", lock.error().message));
    // There is neither an error nor a lock: the caller gets a success holding an empty optional,
    // which it must tell apart from a failure.
    if (!*lock) return std::nullopt;
    lock_ = std::move(*lock);
    return ScopedStop([this] { lock_.reset(); });
  }

  // Raising the nice value needs no privilege, and a failure is ignored because the engine can run
  // at normal priority.
  void lower_priority() override { ::setpriority(PRIO_PROCESS, 0, 10); }

  kr::core::Result<ScopedStop> open_message_window() override {
    // Installed before connecting, so that no failing request on the new connection meets Xlib's
    // default handler, which would end the process.
    linux_x11::install_x_error_handler();
    connection_ = linux_x11::DisplayConnection::open();
    if (!connection_) return kr::core::fail("创建引擎隐藏窗口失败: 无法连接 X11 显示");
    dpy_raw_ = connection_->get();
    displays_.emplace(dpy_raw_);
    Display* d = dpy_raw_;
    const Window root = DefaultRootWindow(d);
    const unsigned long mark = linux_x11::x_request_mark(d);
    XSetWindowAttributes attrs{};
    attrs.event_mask = StructureNotifyMask;
    hidden_ = XCreateWindow(d, root, 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &attrs);
    if (linux_x11::x_error_since(d, mark, true) != 0 || hidden_ == 0) {
      return kr::core::fail("创建引擎隐藏窗口失败: XCreateWindow");
    }
    XStoreName(d, hidden_, "Korvendal Engine");
    XClassHint hint{const_cast<char*>("korvendal-engine"), const_cast<char*>("KorvendalHiddenWindow")};
    XSetClassHint(d, hidden_, &hint);
    wm_delete_ = XInternAtom(d, "WM_DELETE_WINDOW", False);
    // With this protocol set, a window manager asks for the close by a ClientMessage instead of
    // cutting the connection. translate_x_event() turns that message into a Close event.
    XSetWMProtocols(d, hidden_, &wm_delete_, 1);
    int error_base = 0;
    if (XRRQueryExtension(d, &rr_event_base_, &error_base)) {
      XRRSelectInput(d, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
      has_rr_ = true;
    }
    // Brings ConfigureNotify for the root, which reports a size change even on a server without
    // RandR.
    XSelectInput(d, root, StructureNotifyMask);
    int ss_event = 0, ss_error = 0;
    has_screensaver_ = XScreenSaverQueryExtension(d, &ss_event, &ss_error);
    int dpms_event = 0, dpms_error = 0;
    has_dpms_ = DPMSQueryExtension(d, &dpms_event, &dpms_error) && DPMSCapable(d);
    XFlush(d);
    // A stop signal closes the engine like the window's close message.
    stop_signals_.install();
    return ScopedStop([this] { close_message_window(); });
  }

  ScopedStop register_session_notifications() override {
    logind_.open();
    return ScopedStop([this] { logind_.close(); });
  }

  ScopedStop start_tick_timer() override {
    auto timer = TimerFd::create();
    // A failure is not reported: tick_ stays empty, no Tick events come, and wait() falls back on
    // the caller's timeout.
    if (!timer) return {};
    tick_ = std::move(*timer);
    tick_.arm_periodic(std::chrono::seconds(1));
    return ScopedStop([this] { tick_.reset(); });
  }

  kr::core::Result<ScopedStop> create_frame_timer() override {
    auto timer = TimerFd::create();
    if (!timer) return kr::core::fail(fmt::format("创建等待定时器失败: {}", timer.error().message));
    // The timer starts disarmed, and arm_frame_timer() sets each due time. Unlike the tick, a
    // failure here is returned to the caller.
    frame_ = std::move(*timer);
    return ScopedStop([this] { frame_.reset(); });
  }

  // Runs one turn without sleeping on a descriptor. A source that wait() polls has to be drained
  // here, or it would stay readable and end the following wait at once.
  PumpResult pump() override {
    PumpResult turn;
    if (Display* d = dpy_raw_) {
      while (XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        // Events that the hotkeys claim as mapping changes yield no engine event; they are dealt
        // with together after the queue is empty.
        if (hotkeys_.note_mapping_event(ev)) continue;
        translate_x_event(ev, turn.events);
      }
      // A new layout comes as a burst of mapping events: grab once for all.
      hotkeys_.apply_mapping_change(d);
    }
    // The tick is taken here but acted on further down, after logind has been dispatched, so that
    // idle_hint() is read after its messages were handled.
    const bool ticked = tick_.consume();
    frame_.consume();
    if (frame_drawn_) frame_drawn_->consume();  // the loop looks at the frame itself
    if (waker_ && waker_->consume()) turn.events.push_back({EngineEventKind::CommandQueued});
    if (logind_.fd() >= 0) logind_.dispatch(turn.events);
    if (tray_.fd() >= 0) tray_.dispatch(turn.events);
    // The display's power state has no event of its own: it is read with the tick.
    if (ticked) {
      const bool off = display_powered_off() || logind_.idle_hint();
      // Reported on a change alone: a screen that stays dark for five ticks gives one event with
      // true, and one with false when it lights up again.
      if (off != display_off_) {
        display_off_ = off;
        turn.events.push_back({EngineEventKind::DisplayPower, off});
      }
      turn.events.push_back({EngineEventKind::Tick});
    }
    if (stop_signals_.consume()) turn.events.push_back({EngineEventKind::Close});
    return turn;
  }

  // Sleeps until a source is ready or the timeout passes, and leaves the reading of the sources to
  // pump().
  void wait(std::chrono::milliseconds timeout, bool frame_timer) override {
    // At most seven entries are filled, since the frame timer and frame_drawn_ exclude each other.
    // A new source must still fit the array.
    pollfd fds[8];
    nfds_t n = 0;
    if (dpy_raw_) {
      XFlush(dpy_raw_);
      // Xlib may already have read events from the socket into its own queue. poll cannot see
      // those and would sleep on top of them. The flush before it sends requests whose answers the
      // engine may be waiting for.
      if (XPending(dpy_raw_) > 0) return;
      fds[n++] = {ConnectionNumber(dpy_raw_), POLLIN, 0};
    }
    if (tick_) fds[n++] = {tick_.fd(), POLLIN, 0};
    if (frame_timer && frame_) fds[n++] = {frame_.fd(), POLLIN, 0};
    if (logind_.fd() >= 0) fds[n++] = {logind_.fd(), POLLIN, 0};
    if (tray_.fd() >= 0) fds[n++] = {tray_.fd(), POLLIN, 0};
    if (waker_) fds[n++] = {waker_->native_handle(), POLLIN, 0};
    // Not while the frame timer paces: a frame drawn since the last turn
    // would end that wait at once.
    if (frame_drawn_ && !frame_timer) fds[n++] = {frame_drawn_->native_handle(), POLLIN, 0};
    if (stop_signals_.fd() >= 0) fds[n++] = {stop_signals_.fd(), POLLIN, 0};
    // The one-second tick ends every wait of a second or more by itself: a
    // poll time-out of its own, out of phase with it, would double the
    // wake-ups of an idle engine.
    const int ms = tick_ && timeout >= std::chrono::seconds(1) ? -1 : static_cast<int>(timeout.count());
    ::poll(fds, n, ms);
  }

  // Fails while frame_ is empty, that is before create_frame_timer() has succeeded or after its
  // stop has run.
  kr::core::Result<void> arm_frame_timer(std::chrono::nanoseconds due) override { return frame_.arm_once(due); }

  std::optional<std::chrono::milliseconds> idle_time() override {
    // nullopt means that the idle time is unknown, which callers must not take for zero.
    if (!dpy_raw_ || !has_screensaver_) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return std::nullopt;
    std::optional<std::chrono::milliseconds> idle;
    if (XScreenSaverQueryInfo(dpy_raw_, DefaultRootWindow(dpy_raw_), info))
      idle = std::chrono::milliseconds(info->idle);
    XFree(info);
    return idle;
  }

  void watch_command_waker(std::shared_ptr<kr::core::platform::Waker> waker) override { waker_ = std::move(waker); }

  void add_tray_icon() override { tray_.add(); }
  void remove_tray_icon() override { tray_.remove(); }
  void register_hotkeys(bool enabled) override { hotkeys_.register_all(dpy_raw_, enabled); }
  void show_tray_menu(const MenuModel& menu) override { tray_.show_menu(menu); }

  void launch_ui_process() override {
    const auto exe = kr::core::platform::executable_path();
    if (!exe) return;
    // No arguments: the program's UI role, in a session of its own so that
    // it outlives the engine and leaves no child of ours behind.
    (void)kr::core::platform::launch_detached(*exe, {});
  }

  DesktopHosting& desktop_hosting() override { return hosting_; }
  TaskbarLook& taskbar_look() override { return taskbar_; }
  DisplaySource& display_source() override {
    // Without an open connection the source gets a null display and lists no outputs.
    // open_message_window() later puts one with the real display in its place.
    if (!displays_) displays_.emplace(nullptr);
    return *displays_;
  }

  kr::core::Result<std::unique_ptr<platform::RenderDevice>> create_render_device() override {
    // The waker is made once and shared with later render devices. If it cannot be made, the
    // device is created with a null one and wait() leaves it out.
    if (!frame_drawn_) {
      if (auto waker = kr::core::platform::make_waker()) frame_drawn_ = std::move(*waker);
    }
    return platform::linux_gl::create_render_device_on(connection_.get(), frame_drawn_);
  }
  std::optional<ScreenPoint> cursor_position() override { return linux_x11::cursor_position(dpy_raw_); }
  PolicySystem& policy_system() override { return policy_; }

 private:
  // The screen is dark: the monitor in DPMS standby, suspend or off, or the
  // server's screen saver on (servers without DPMS only blank).
  bool display_powered_off() {
    if (!dpy_raw_) return false;
    if (has_dpms_) {
      CARD16 level = DPMSModeOn;
      BOOL enabled = False;
      // The level counts just while DPMS is enabled. A level of "on" does not settle the matter,
      // so the screen saver is asked next.
      if (DPMSInfo(dpy_raw_, &level, &enabled) && enabled && level != DPMSModeOn) return true;
    }
    if (!has_screensaver_) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return false;
    const bool blank =
        XScreenSaverQueryInfo(dpy_raw_, DefaultRootWindow(dpy_raw_), info) && info->state == ScreenSaverOn;
    XFree(info);
    return blank;
  }
  // The order matters: the window is destroyed and the request synchronised while the connection
  // is alive, then the display source that borrows it goes, then the shared pointer is cleared,
  // and the connection is released last. That way the objects holding the address of dpy_raw_ find
  // null and not a closed display.
  void close_message_window() {
    if (dpy_raw_ && hidden_) XDestroyWindow(dpy_raw_, hidden_);
    hidden_ = 0;
    if (dpy_raw_) XSync(dpy_raw_, False);
    displays_.reset();
    dpy_raw_ = nullptr;
    connection_.reset();
  }
  // The engine events of one X event.
  void translate_x_event(const XEvent& ev, std::vector<EngineEvent>& out) {
    // RandR event numbers are offsets from a base assigned at run time, so they cannot be case
    // labels in the switch below.
    if (has_rr_ && ev.type == rr_event_base_ + RRScreenChangeNotify) {
      // Xlib caches the screen size; without this call DisplayWidth and DisplayHeight would keep
      // returning the old values.
      XRRUpdateConfiguration(const_cast<XEvent*>(&ev));
      out.push_back({EngineEventKind::DisplayChange});
      return;
    }
    if (has_rr_ && ev.type == rr_event_base_ + RRNotify) {
      out.push_back({EngineEventKind::DisplayChange});
      return;
    }
    switch (ev.type) {
      case Expose:
        // count tells how many Expose events of the series still follow, so a run of 2, 1, 0 gives
        // one Repaint.
        if (ev.xexpose.count == 0) out.push_back({EngineEventKind::Repaint});
        break;
      case ClientMessage:
        // The first data word names the protocol; other client messages are ignored.
        if (ev.xclient.window == hidden_ && static_cast<Atom>(ev.xclient.data.l[0]) == wm_delete_) {
          out.push_back({EngineEventKind::Close});
        }
        break;
      case DestroyNotify:
        if (ev.xdestroywindow.window == hidden_) {
          // The window no longer exists, and zeroing the id keeps close_message_window() from
          // destroying it again.
          hidden_ = 0;
          out.push_back({EngineEventKind::Close});
        }
        break;
      case KeyPress:
      case KeyRelease:
        if (const auto hotkey = hotkeys_.translate(ev.xkey)) {
          EngineEvent e{EngineEventKind::Hotkey};
          e.hotkey = *hotkey;
          out.push_back(e);
        }
        break;
      case ConfigureNotify:
        // The wallpaper windows select the same kind of event on this connection. Without the
        // test, moving one of them would be taken for a display change.
        if (ev.xconfigure.window == DefaultRootWindow(dpy_raw_)) out.push_back({EngineEventKind::DisplayChange});
        break;
      default:
        break;
    }
  }

  std::filesystem::path lock_file_;
  std::optional<kr::core::platform::SingleInstanceLock> lock_;
  // The one X connection: the hidden window, the desktop, the displays, the
  // render device and the cursor all use it.
  std::unique_ptr<linux_x11::DisplayConnection> connection_;
  // Borrowed from connection_, and null before opening and after closing. It is declared before
  // the members that take its address, so it is already null when they are constructed.
  Display* dpy_raw_ = nullptr;
  linux_x11::X11DesktopHosting hosting_;
  linux_x11::X11TaskbarShell taskbar_shell_;
  ShellTaskbarLook taskbar_;
  std::optional<linux_x11::X11DisplaySource> displays_;
  Window hidden_ = 0;
  Atom wm_delete_ = 0;
  int rr_event_base_ = 0;
  bool has_rr_ = false;
  bool has_screensaver_ = false;
  bool has_dpms_ = false;
  // The last state sent as a DisplayPower event, kept so that pump() can detect a change.
  bool display_off_ = false;
  TimerFd tick_;
  TimerFd frame_;
  linux_dbus::LogindSession logind_;
  // Holds a pointer to logind_, which is declared first and so outlives it.
  linux_policy::LinuxPolicySystem policy_{&dpy_raw_, &logind_};
  linux_signals::StopSignals stop_signals_;
  std::shared_ptr<kr::core::platform::Waker> waker_;
  std::shared_ptr<kr::core::platform::Waker> frame_drawn_;  // raised by the render device
  linux_x11::X11Hotkeys hotkeys_;
  linux_dbus::StatusNotifierTray tray_{linux_dbus::decode_icon_pngs(linux_dbus::embedded_tray_pngs())};
};

}  // namespace

std::unique_ptr<EnginePlatform> make_engine_platform(std::filesystem::path lock_file, std::filesystem::path shell_dir) {
  // Done before the platform exists, and so before a render device can be created through it.
  platform::linux_gl::fit_rasteriser_to_address_space();
  return std::make_unique<LinuxEnginePlatform>(std::move(lock_file), std::move(shell_dir));
}

}  // namespace kr::engine
