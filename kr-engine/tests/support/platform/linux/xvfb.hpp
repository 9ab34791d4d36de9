#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kr::engine::test {

// A part of the screen: its pixels (0xRRGGBB) row by row and the mean and
// variance of their luminance.
struct Screenshot {
  std::vector<std::uint32_t> pixels;
  double mean = 0;
  double variance = 0;
};

// The share of pixels (0..1) that differ between two shots of one size.
double changed_share(const Screenshot& a, const Screenshot& b);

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
  // What the root window shows in that rectangle; empty when unreadable.
  Screenshot screenshot(int x, int y, int width, int height) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace kr::engine::test
