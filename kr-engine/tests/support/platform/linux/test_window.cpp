/*
 * Plays another program's window through plain Xlib calls on its own connection. The constructor
 * sets size hints, class, name and process id before mapping, so a window manager finds them when
 * the window appears. After that, state changes take one of two paths: writing the properties
 * directly, where no window manager runs, or sending client messages to the root for a window
 * manager to act on. Requests end in XSync, so the server has handled them when the method
 * returns.
 */
#include "support/platform/linux/test_window.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

namespace kr::engine::test {

struct TestWindow::Connection {
  Display* d = nullptr;
  Window w = 0;
};

TestWindow::TestWindow(const std::string& display, int x, int y, int width, int height, const std::string& class_name)
    : c_(std::make_unique<Connection>()) {
  c_->d = XOpenDisplay(display.c_str());
  // Leaves both members empty, so ok() is false. The methods that talk to the server use the
  // connection unchecked, so test ok() first.
  if (!c_->d) return;
  Display* d = c_->d;
  c_->w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), 0, 0, 0);
  XSizeHints hints{};
  // Marks position and size as the user's own choice, which window managers tend to respect over
  // their own placement.
  hints.flags = USPosition | USSize;
  hints.x = x, hints.y = y, hints.width = width, hints.height = height;
  XSetWMNormalHints(d, c_->w, &hints);
  XClassHint hint{const_cast<char*>("test"), const_cast<char*>(class_name.c_str())};
  XSetClassHint(d, c_->w, &hint);
  XStoreName(d, c_->w, "Test window");
  // Xlib takes format 32 data as an array of long, even where long has 64 bits, so an int here
  // would be read past its end.
  const long pid = ::getpid();
  XChangeProperty(d, c_->w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  XMapWindow(d, c_->w);
  XSync(d, False);
}

TestWindow::~TestWindow() {
  if (!c_->d) return;
  XCloseDisplay(c_->d);  // the server destroys the window with its client
}

bool TestWindow::ok() const { return c_->d && c_->w; }
unsigned long TestWindow::id() const { return c_->w; }

void TestWindow::make_active() {
  Display* d = c_->d;
  const long w = static_cast<long>(c_->w);
  // Replaces the property on the root, not on this window, so the last window to call this is the
  // active one.
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&w), 1);
  XSync(d, False);
}

void TestWindow::set_state(const std::vector<std::string>& atoms) {
  Display* d = c_->d;
  // Again long for format 32. An empty list writes an empty property, which clears the states.
  std::vector<long> values;
  for (const std::string& a : atoms) values.push_back(static_cast<long>(XInternAtom(d, a.c_str(), False)));
  XChangeProperty(d, c_->w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
  XSync(d, False);
}

namespace {

// A request to the window manager about `w`, as EWMH puts it.
void send_to_window_manager(Display* d, Window w, const char* message, long l0, long l1, long l2) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, message, False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = l0;
  ev.xclient.data.l[1] = l1;
  ev.xclient.data.l[2] = l2;
  ev.xclient.data.l[3] = 1;  // from an application
  // Sent to the root with these masks, the event reaches the window manager, the client that
  // selects substructure redirection there.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(d, False);
}

}  // namespace

void TestWindow::request_state(const std::string& atom, const std::string& second) {
  Display* d = c_->d;
  const auto id = [d](const std::string& name) {
    // 0 in the second slot means there is no second state to change.
    return name.empty() ? 0L : static_cast<long>(XInternAtom(d, name.c_str(), False));
  };
  send_to_window_manager(d, c_->w, "_NET_WM_STATE", 1 /* add */, id(atom), id(second));
}

void TestWindow::activate() {
  // Source 1 (an application) with time 0: window managers that guard
  // against focus stealing still honour a first request.
  send_to_window_manager(c_->d, c_->w, "_NET_ACTIVE_WINDOW", 1, 0, 0);
}

void TestWindow::hide() {
  XUnmapWindow(c_->d, c_->w);
  XSync(c_->d, False);
}

}  // namespace kr::engine::test
