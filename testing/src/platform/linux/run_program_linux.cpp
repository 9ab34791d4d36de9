/*
 * Starts programs with fork and exec, sends their output to files and reads those back after the
 * exit. spawn_program() leaves the waiting to its caller, while run_program() waits and keeps the
 * files in a temporary folder that goes away with it. in_child_with_file_size_limit() forks too,
 * but runs a function instead of a program.
 */
#include "kr/testing/run_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace kr::testing {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int spawn_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::string& out_path, const std::string& err_path, bool own_group) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (own_group) setpgid(0, 0);
    for (const auto& [key, value] : env) {
      // An empty value removes the variable, so a program cannot be given one that is set but
      // empty.
      if (value.empty()) {
        unsetenv(key.c_str());
      } else {
        setenv(key.c_str(), value.c_str(), 1);
      }
    }
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());  // a bare name is looked up in PATH
    // Reached when exec failed; 127 is the shell's code for a command not found. _exit skips the
    // exit handlers and stream buffers copied from the parent.
    _exit(127);
  }
  return pid;
}

ProgramResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  TempDir io;
  const std::string out_path = io.path() + "/out";
  const std::string err_path = io.path() + "/err";
  const pid_t pid = spawn_program(argv, env, out_path, err_path);
  int status = 0;
  // A wait interrupted by a signal is started again.
  while (waitpid(pid, &status, 0) < 0) {
  }
  ProgramResult result;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = slurp(out_path);
  result.err = slurp(err_path);
  return result;
}

int in_child_with_file_size_limit(std::uint64_t max_bytes, const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Past the limit the kernel also sends SIGXFSZ; a full disk does not.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    // The limit is lowered in the child alone; the parent keeps its own.
    limit.rlim_cur = static_cast<rlim_t>(max_bytes);
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    // The parent sees the low eight bits: a result of 256 arrives as 0.
    _exit(body());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  // -1 means that a signal ended the child.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kr-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `tmpl` holds the real path afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string bin_path(const std::string& name) { return std::string(KR_TEST_BIN_DIR) + "/" + name; }

}  // namespace kr::testing
