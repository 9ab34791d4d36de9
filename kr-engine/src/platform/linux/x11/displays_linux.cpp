/*
 * Lists the monitors of the default X screen with names, bounds, refresh rate and primary flag.
 * From RandR 1.5 on, each RandR monitor gives one entry; before that the whole screen is reported
 * as a single primary output. X11DisplaySource borrows its connection, while enumerate_monitors()
 * opens one for the length of the call.
 */
#include <X11/extensions/Xrandr.h>

#include <cmath>

#include "platform/linux/x11/x11_display.hpp"

namespace kr::engine {

namespace linux_x11 {

namespace {

std::string atom_name(Display* dpy, Atom atom) {
  char* name = atom ? XGetAtomName(dpy, atom) : nullptr;
  if (!name) return {};
  std::string out(name);
  XFree(name);
  return out;
}

struct OutputFacts {
  std::optional<std::string> name;
  std::optional<std::uint32_t> hz;
};

// Looks at the monitor's first output alone. Both facts stay unset when there is no output or no
// resource list, and hz also stays unset when the output drives no CRTC or its mode is not listed.
OutputFacts first_output_facts(Display* dpy, XRRScreenResources* res, const XRRMonitorInfo& mon) {
  OutputFacts facts;
  if (!res || mon.noutput < 1) return facts;
  XRROutputInfo* out = XRRGetOutputInfo(dpy, res, mon.outputs[0]);
  if (!out) return facts;
  facts.name = std::string(out->name, static_cast<std::size_t>(out->nameLen));
  if (out->crtc) {
    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, res, out->crtc)) {
      for (int i = 0; i < res->nmode; ++i) {
        const XRRModeInfo& mode = res->modes[i];
        if (mode.id != crtc->mode) continue;
        const double total = static_cast<double>(mode.hTotal) * static_cast<double>(mode.vTotal);
        // The refresh rate is the pixel clock over the pixels of a full frame, blanking included:
        // 148,500,000 / (2200 x 1125) = 60. A mode with a zero total gives 0.
        facts.hz = total > 0 ? static_cast<std::uint32_t>(std::lround(static_cast<double>(mode.dotClock) / total)) : 0;
      }
      XRRFreeCrtcInfo(crtc);
    }
  }
  XRRFreeOutputInfo(out);
  return facts;
}

}  // namespace

// Asks the server once and caches the answer. XRRGetMonitors exists from version 1.5 on, so having
// the extension is not enough.
bool X11DisplaySource::has_randr_monitors() {
  if (!randr_monitors_) {
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    randr_monitors_ = XRRQueryExtension(dpy_, &event_base, &error_base) && XRRQueryVersion(dpy_, &major, &minor) &&
                      (major > 1 || (major == 1 && minor >= 5));
  }
  return *randr_monitors_;
}

std::vector<DisplayOutput> X11DisplaySource::displays() {
  std::vector<DisplayOutput> list;
  if (!dpy_) return list;
  const Window root = DefaultRootWindow(dpy_);
  if (!has_randr_monitors()) {
    const int screen = DefaultScreen(dpy_);
    list.push_back(
        {"screen", std::nullopt, 0, 0, DisplayWidth(dpy_, screen), DisplayHeight(dpy_, screen), std::nullopt, true});
    return list;
  }
  // The "Current" call returns the configuration the server already knows, without a slow probe of
  // the hardware. A null result costs just the output names and rates.
  XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root);
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy_, root, True, &count);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    const OutputFacts facts = first_output_facts(dpy_, res, m);
    // The last two coordinates are the right and bottom edges, not a size: x = 1920 with width
    // 2560 gives 4480. Widening to 64 bits before adding keeps the sum from overflowing an int.
    list.push_back({atom_name(dpy_, m.name), facts.name, m.x, m.y, static_cast<std::int64_t>(m.x) + m.width,
                    static_cast<std::int64_t>(m.y) + m.height, facts.hz, m.primary != 0});
  }
  if (monitors) XRRFreeMonitors(monitors);
  if (res) XRRFreeScreenResources(res);
  return list;
}

}  // namespace linux_x11

std::vector<MonitorInfo> enumerate_monitors() {
  linux_x11::DisplayPtr dpy(XOpenDisplay(nullptr));
  if (!dpy) return {};
  // The source borrows the connection, so it is declared after dpy and goes first.
  linux_x11::X11DisplaySource source(dpy.get());
  return enumerate_monitors(source);
}

}  // namespace kr::engine
