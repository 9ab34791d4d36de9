#include "kr/testing/xvfb.hpp"

#include <sys/wait.h>

#include <cstdlib>

#include "kr/testing/wait.hpp"

namespace kr::testing {

// With -displayfd the server takes the first free display number and writes
// it once it accepts clients: no guessing at free numbers, no race for one.
Xvfb::Xvfb(const std::string& geometry)
    : server_({"Xvfb", "-displayfd", "1", "-screen", "0", geometry, "-nolisten", "tcp", "-noreset"}) {
  wait_until(
      [&] {
        const std::string out = server_.out();
        const auto end = out.find('\n');
        if (end != std::string::npos) display_ = ":" + out.substr(0, end);
        return end != std::string::npos || server_.wait_exit(std::chrono::milliseconds(0)).has_value();
      },
      std::chrono::seconds(20));
}

int Xvfb::run(const std::string& command) const {
  const std::string full = "DISPLAY=" + display_ + " " + command;
  const int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace kr::testing
