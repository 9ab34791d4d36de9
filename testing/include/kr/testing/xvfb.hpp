#pragma once
#include <optional>
#include <string>
#include <vector>

#include "kr/testing/child_program.hpp"

namespace kr::testing {

// A private X server (Xvfb) of one screen on a display number it picks
// itself, without TCP and kept up when its last client leaves; stopped when
// the object goes away. `server_args` are added to its command line (such as
// "-extension", "MIT-SHM" to leave that out); `launcher` runs it (such as
// "unshare", "--ipc" for a server that cannot see this process's segments).
class Xvfb {
 public:
  explicit Xvfb(const std::string& geometry = "1920x1080x24", const std::vector<std::string>& server_args = {},
                const std::vector<std::string>& launcher = {});
  // False when the server did not come up within 20 s (err() says why).
  bool ok() const { return !display_.empty(); }
  // ":N"
  const std::string& display() const { return display_; }
  std::string err() const { return server_.err(); }
  // Runs a shell command with DISPLAY set to this server; its exit code.
  int run(const std::string& command) const;

 private:
  ChildProgram server_;
  std::string display_;
};

}  // namespace kr::testing
