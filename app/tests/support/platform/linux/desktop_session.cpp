/*
 * Builds a private desktop in dependency order: folders, X server, session bus, window manager.
 * Each part adds its address to the shared environment, which the later parts and every tool call
 * receive. A part that does not start ends the constructor with an exception, so a constructed
 * session has had a working window manager.
 */
#include "desktop_session.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "kr/testing/https_stand_in.hpp"
#include "kr/testing/wait.hpp"

namespace kr::app::testing {

DesktopSession::DesktopSession() {
  namespace fs = std::filesystem;
  const std::string run = home() + "/run";
  fs::create_directories(run);
  // The XDG rules want the runtime folder open to its owner only; the mode that create_directories
  // leaves depends on the umask.
  chmod(run.c_str(), 0700);
  for (const char* d : {"/data", "/config", "/cache"}) fs::create_directories(home() + d);
  env_ = {{"HOME", home()},
          {"XDG_RUNTIME_DIR", run},
          {"XDG_DATA_HOME", home() + "/data"},
          {"XDG_CONFIG_HOME", home() + "/config"},
          {"XDG_CACHE_HOME", home() + "/cache"},
          {"NO_AT_BRIDGE", "1"},
          {"GTK_A11Y", "none"},
          {"WAYLAND_DISPLAY", ""}};
  // The window checks for updates after start: on a private desktop that
  // check reaches a closed loopback port, never the maker's site.
  env_["KORVENDAL_UPDATE_URL"] =
      "https://127.0.0.1:" + std::to_string(kr::testing::closed_loopback_port()) + "/korvendal/latest.json";

  xvfb_.emplace("1920x1080x24");
  if (!xvfb_->ok()) throw std::runtime_error("Xvfb did not start: " + xvfb_->err());
  env_["DISPLAY"] = xvfb_->display();

  bus_.emplace(home(), env_);
  if (!bus_->ok()) throw std::runtime_error("the session bus did not start: " + bus_->err());
  env_["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();

  // A loaded machine may start the window manager slowly; one that ended
  // without taking the screen is started once more.
  auto wm_ready = [&] {
    // xprop prints "window id" only when the root window carries this property, which a window
    // manager sets once it manages the screen.
    return tool({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    wm_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, env_);
    // The wait also ends when openbox exits, so a failed start does not use up the 30 seconds.
    // Since either outcome satisfies it, wm_ready() is asked again to tell them apart.
    if (kr::testing::wait_until([&] { return wm_ready() || wm_->wait_exit(std::chrono::milliseconds(0)).has_value(); },
                                std::chrono::seconds(30), std::chrono::milliseconds(100)) &&
        wm_ready()) {
      return;
    }
  }
  throw std::runtime_error("the window manager did not start: " + wm_->err());
}

// Only the output is passed on, so a tool that fails without printing looks the same as one with
// nothing to report.
std::string DesktopSession::tool(const std::vector<std::string>& argv) const {
  return kr::testing::run_program(argv, env_).out;
}

std::vector<std::string> DesktopSession::windows(const std::string& title) const {
  // xdotool matches names as a regular expression; the anchors keep out windows whose titles
  // merely contain this one.
  std::istringstream ids(tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
  std::vector<std::string> out;
  for (std::string id; std::getline(ids, id);) {
    if (!id.empty()) out.push_back(id);
  }
  return out;
}

}  // namespace kr::app::testing
