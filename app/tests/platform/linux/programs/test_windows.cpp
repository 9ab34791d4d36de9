// Shows top-level windows on $DISPLAY as a program of its own: one per
// argument "title", "title|hidden" (made, never mapped) or "title|owned" (a
// dialog of the first window), each naming this process in _NET_WM_PID.
// Prints "ready" once the server has them, then waits to be ended.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 2;
  const Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  const Atom name_atom = XInternAtom(d, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const long pid = getpid();
  Window first = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    const auto bar = arg.find('|');
    const std::string title = arg.substr(0, bar);
    const std::string flag = bar == std::string::npos ? "" : arg.substr(bar + 1);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10 * i, 10 * i, 200, 100, 0, 0, 0);
    XChangeProperty(d, w, pid_atom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    XChangeProperty(d, w, name_atom, utf8, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    if (flag == "owned" && first != 0) XSetTransientForHint(d, w, first);
    if (flag != "hidden") XMapWindow(d, w);
    if (first == 0) first = w;
  }
  XSync(d, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
