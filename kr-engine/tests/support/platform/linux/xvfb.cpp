/*
 * Starts an X server process on an unused display number, runs shell commands against it and reads
 * its root window back as pixels with luminance statistics. The constructor stores the process id
 * and display name only once the server's socket appears, so ok() stays false when no server came
 * up. The destructor stops and reaps that process.
 */
#include "support/platform/linux/xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kr::engine::test {

Xvfb::Xvfb(const std::string& geometry) {
  // The process id spreads concurrent test processes over different starting numbers: id 1234
  // starts at 140 + 34 = 174.
  for (int n = 140 + (getpid() % 200); n < 1000; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st {};
    if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
    const std::string name = ":" + std::to_string(n);
    const pid_t pid = fork();
    if (pid == 0) {
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      // Reached only when exec fails; _exit ends the child without running the exit handlers or
      // flushing the stdio buffers copied from the parent.
      _exit(127);
    }
    if (pid < 0) return;
    // Polls up to 100 times, 50 ms apart, so one number gets about five seconds.
    for (int i = 0; i < 100; ++i) {
      if (stat(sock.c_str(), &st) == 0) {
        pid_ = pid;
        display_ = name;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return;
      }
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) break;  // lost a race for this number
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

int Xvfb::run(const std::string& command) const {
  const std::string full = "DISPLAY=" + display_ + " " + command;
  const int rc = std::system(full.c_str());
  // A shell that did not exit normally, for example one killed by a signal, gives -1.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

Screenshot Xvfb::screenshot(int x, int y, int width, int height) const {
  Screenshot shot;
  Display* d = XOpenDisplay(display_.c_str());
  if (d == nullptr) return shot;
  XSync(d, False);
  XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                          AllPlanes, ZPixmap);
  if (img != nullptr) {
    double sum = 0, sq = 0;
    for (int j = 0; j < height; ++j) {
      for (int i = 0; i < width; ++i) {
        const auto p = static_cast<std::uint32_t>(XGetPixel(img, i, j)) & 0xFFFFFFu;
        shot.pixels.push_back(p);
        const double lum = ((p >> 16) & 255) * 0.3 + ((p >> 8) & 255) * 0.59 + (p & 255) * 0.11;
        sum += lum;
        sq += lum * lum;
      }
    }
    XDestroyImage(img);
    const double n = static_cast<double>(width) * height;
    shot.mean = sum / n;
    // Mean of the squares minus the square of the mean: luminances 0 and 100 give 5000 - 2500 =
    // 2500.
    shot.variance = sq / n - shot.mean * shot.mean;
  }
  XCloseDisplay(d);
  return shot;
}

double changed_share(const Screenshot& a, const Screenshot& b) {
  // Empty or differently sized shots give 0, just as identical ones do.
  if (a.pixels.empty() || a.pixels.size() != b.pixels.size()) return 0;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) changed += a.pixels[i] != b.pixels[i];
  return static_cast<double>(changed) / static_cast<double>(a.pixels.size());
}

}  // namespace kr::engine::test
