#pragma once
#include <string>
#include <sys/types.h>

namespace kr::engine::test {

// A private X server (Xvfb, no reset when clients leave) on a free display
// number, stopped by its process id when the object goes away.
class Xvfb {
 public:
  explicit Xvfb(const std::string& geometry = "1920x1080x24");
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return pid_ > 0; }
  const std::string& display() const { return display_; }
  // Runs a command with DISPLAY set to this server; its exit code.
  int run(const std::string& command) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kr::engine::test
