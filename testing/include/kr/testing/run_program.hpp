#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kr::testing {

struct ProgramResult {
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  std::string out;
  std::string err;
};

// The whole content of a file; empty when it cannot be read.
std::string slurp(const std::string& path);

// Starts a program with extra environment variables (an empty value removes
// the variable), standard input from /dev/null and its output written to the
// two files; returns its process id. In its own process group when asked, so
// that it can be stopped together with what it starts.
int spawn_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                  const std::string& out_path, const std::string& err_path, bool own_group = false);

// Runs a program to its end with extra environment variables (an empty value
// removes the variable) and standard input from /dev/null.
ProgramResult run_program(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {});

// Runs `body` in a forked copy of this process in which no file can grow past
// `max_bytes`: a write that reaches the limit stops part way and the next one
// fails, as on a full disk, without a disk to fill. Gives what `body`
// returned, or -1 when the copy ended another way.
int in_child_with_file_size_limit(std::uint64_t max_bytes, const std::function<int()>& body);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string bin_path(const std::string& name);  // a program of the build's bin folder

}  // namespace kr::testing
