/*
 * Changes the process environment and puts it back through object lifetimes, and gives tests plain
 * helpers for reading, writing and listing files.
 */
#include "support/scratch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace kr::core::test {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) saved_ = old;
  if (value) {
    ::setenv(name, value, 1);
  } else {
    ::unsetenv(name);
  }
}

ScopedEnv::~ScopedEnv() {
  if (saved_) {
    ::setenv(name_.c_str(), saved_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

// The folder member is declared before xdg_, so root() is valid here, and on destruction the
// variable is restored before the folder goes.
ScratchHome::ScratchHome() : xdg_("XDG_DATA_HOME", (root() / "xdg").c_str()) {}

ScratchHome::~ScratchHome() = default;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string list_names(const fs::path& dir) {
  std::vector<std::string> names;
  // With an error code, a folder that can't be opened gives an empty string instead of an
  // exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : " ") + n;
  return joined;
}

}  // namespace kr::core::test
