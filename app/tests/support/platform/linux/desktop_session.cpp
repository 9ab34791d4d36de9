#include "desktop_session.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace kr::app::testing {

Background::Background(const std::vector<std::string>& argv, const Env& env)
    : pid_(kr::testing::spawn_program(argv, env, io_.path() + "/out", io_.path() + "/err", true)) {}

Background::~Background() {
  if (pid_ <= 0 || reaped_) return;
  // The whole group: a program may have started helpers of its own.
  kill(-pid_, SIGTERM);
  if (!wait_exit(std::chrono::seconds(3))) {
    kill(-pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
}

std::string Background::out() const { return kr::testing::slurp(io_.path() + "/out"); }
std::string Background::err() const { return kr::testing::slurp(io_.path() + "/err"); }

std::optional<int> Background::wait_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    const pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      break;
    }
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

DesktopSession::DesktopSession() {
  namespace fs = std::filesystem;
  const std::string run = home() + "/run";
  fs::create_directories(run);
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

  // Xvfb picks a free display itself and prints its number.
  xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1920x1080x24",
                                         "-nolisten", "tcp"},
                env_);
  std::string display;
  if (!wait_until(
          [&] {
            const std::string out = xvfb_->out();
            if (out.find('\n') == std::string::npos) return false;
            display = ":" + out.substr(0, out.find('\n'));
            return true;
          },
          std::chrono::seconds(20))) {
    throw std::runtime_error("Xvfb did not start: " + xvfb_->err());
  }
  env_["DISPLAY"] = display;

  const std::string bus = home() + "/bus";
  bus_.emplace(std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                        "--address=unix:path=" + bus},
               env_);
  if (!wait_until([&] { return fs::exists(bus); }, std::chrono::seconds(10))) {
    throw std::runtime_error("the session bus did not start");
  }
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus;

  // A loaded machine may start the window manager slowly; one that ended
  // without taking the screen is started once more.
  auto wm_ready = [&] {
    return tool({"/usr/bin/xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") != std::string::npos;
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    wm_.emplace(std::vector<std::string>{"/usr/bin/openbox", "--sm-disable"}, env_);
    if (wait_until([&] { return wm_ready() || wm_->wait_exit(std::chrono::milliseconds(0)).has_value(); },
                   std::chrono::seconds(30)) &&
        wm_ready()) {
      return;
    }
  }
  throw std::runtime_error("the window manager did not start: " + wm_->err());
}

std::string DesktopSession::tool(const std::vector<std::string>& argv) const {
  return kr::testing::run_program(argv, env_).out;
}

std::vector<std::string> DesktopSession::windows(const std::string& title) const {
  std::istringstream ids(tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"}));
  std::vector<std::string> out;
  for (std::string id; std::getline(ids, id);) {
    if (!id.empty()) out.push_back(id);
  }
  return out;
}

}  // namespace kr::app::testing
