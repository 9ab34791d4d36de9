#pragma once
// A private desktop for the shell tests: Xvfb on a display it picks itself, a
// session bus, a window manager and private XDG folders; and programs run in
// the background on it.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kr/testing/run_program.hpp"

namespace kr::app::testing {

using Env = std::map<std::string, std::string>;

// A program running in the background; its output goes to files. Stopped
// (SIGTERM, then SIGKILL) when destroyed.
class Background {
 public:
  Background(const std::vector<std::string>& argv, const Env& env);
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  std::string out() const;
  std::string err() const;
  // The exit code once it ended within `timeout` (-1 after a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  pid_t pid() const { return pid_; }

 private:
  kr::testing::TempDir io_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = 0;
};

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

class DesktopSession {
 public:
  DesktopSession();
  const Env& env() const { return env_; }
  const std::string& home() const { return home_.path(); }
  // Runs a tool on the display to its end and gives its standard output.
  std::string tool(const std::vector<std::string>& argv) const;
  // Visible top-level windows whose title is exactly `title`.
  std::vector<std::string> windows(const std::string& title) const;

 private:
  kr::testing::TempDir home_;
  Env env_;
  std::optional<Background> xvfb_;
  std::optional<Background> bus_;
  std::optional<Background> wm_;
};

}  // namespace kr::app::testing
