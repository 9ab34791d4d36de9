#pragma once
// A private desktop for the shell tests: an X server, a session bus, a window
// manager and private XDG folders.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kr/testing/child_program.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/session_bus.hpp"
#include "kr/testing/wait.hpp"
#include "kr/testing/xvfb.hpp"

namespace kr::app::testing {

// kr::testing::wait_until at the desktop's pace: most conditions of these
// tests start X tools, so they are asked ten times a second.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  return kr::testing::wait_until(condition, timeout, std::chrono::milliseconds(100));
}

class DesktopSession {
 public:
  DesktopSession();  // throws when a part of the desktop does not start
  const kr::testing::Env& env() const { return env_; }
  const std::string& home() const { return home_.path(); }
  // Runs a tool on the display to its end and gives its standard output.
  std::string tool(const std::vector<std::string>& argv) const;
  // Visible top-level windows whose title is exactly `title`.
  std::vector<std::string> windows(const std::string& title) const;

 private:
  kr::testing::TempDir home_;
  kr::testing::Env env_;
  std::optional<kr::testing::Xvfb> xvfb_;
  std::optional<kr::testing::SessionBus> bus_;
  std::optional<kr::testing::ChildProgram> wm_;
};

}  // namespace kr::app::testing
