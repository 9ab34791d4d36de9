#pragma once
// The signals a log-out, a terminal or a service manager stops a program
// with (SIGTERM, SIGINT, SIGHUP, SIGQUIT), turned into a readable descriptor
// so the loop runs its normal shutdown instead of dying with the desktop
// icons hidden and the socket left behind.

namespace kr::engine::linux_signals {

class StopSignals {
 public:
  StopSignals() = default;
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals() { uninstall(); }

  // Installs the handlers; false when the pipe could not be made (the
  // signals then keep their default action).
  bool install();
  // Puts the default actions back and closes the pipe.
  void uninstall();
  // The descriptor to poll; -1 while not installed.
  int fd() const { return read_fd_; }
  // True when a stop signal arrived since the last call.
  bool consume();

 private:
  int read_fd_ = -1;
};

}  // namespace kr::engine::linux_signals
