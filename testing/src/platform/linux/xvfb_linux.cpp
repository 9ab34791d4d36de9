#include "kr/testing/xvfb.hpp"

#include <sys/wait.h>

#include <cstdlib>

#include "kr/testing/wait.hpp"

namespace kr::testing {

// With -displayfd the server takes the first free display number and writes
// it once it accepts clients: no guessing at free numbers, no race for one.
namespace {

std::vector<std::string> server_command(const std::string& geometry, const std::vector<std::string>& server_args,
                                        const std::vector<std::string>& launcher) {
  std::vector<std::string> argv = launcher;
  for (const char* arg : {"Xvfb", "-displayfd", "1", "-screen", "0"}) argv.emplace_back(arg);
  argv.push_back(geometry);
  for (const char* arg : {"-nolisten", "tcp", "-noreset"}) argv.emplace_back(arg);
  argv.insert(argv.end(), server_args.begin(), server_args.end());
  return argv;
}

}  // namespace

Xvfb::Xvfb(const std::string& geometry, const std::vector<std::string>& server_args,
           const std::vector<std::string>& launcher)
    : server_(server_command(geometry, server_args, launcher)) {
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
