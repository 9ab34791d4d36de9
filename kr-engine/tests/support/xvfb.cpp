/*
 * Launches Xvfb as a child process, runs shell commands on its display and stops it on
 * destruction. The constructor walks up the display numbers, skipping those with a lock file or
 * socket, until a server comes up or the numbers below 1000 run out.
 */
#include "support/xvfb.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace kr::engine::test {

Xvfb::Xvfb(const std::string& geometry) {
  for (int n = 140 + (getpid() % 200); n < 1000; ++n) {
    const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
    const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
    struct stat st {};
    if (stat(lock.c_str(), &st) == 0 || stat(sock.c_str(), &st) == 0) continue;
    const std::string name = ":" + std::to_string(n);
    const pid_t pid = fork();
    if (pid == 0) {
      // Redirected after the fork, so only the server's output is silenced and the test's own
      // stays visible.
      const int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 1);
      dup2(devnull, 2);
      execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", geometry.c_str(), "-nolisten", "tcp", "-noreset",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // A failed fork ends the search with pid_ still -1, so ok() is false.
    if (pid < 0) return;
    for (int i = 0; i < 100; ++i) {
      // The socket shows that the server is up; only then are pid_ and display_ set.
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
    // Waiting reaps the child, so no zombie process stays behind.
    waitpid(pid_, nullptr, 0);
  }
}

int Xvfb::run(const std::string& command) const {
  const std::string full = "DISPLAY=" + display_ + " " + command;
  const int rc = std::system(full.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace kr::engine::test
