#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "kr/testing/run_program.hpp"

namespace kr::core::test {

// Sets an environment variable while it lives (nullptr: unset), then puts
// back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// A private folder for one test, removed with everything in it; while it
// lives, XDG_DATA_HOME points into it, so the data folder is private too.
class ScratchHome {
 public:
  ScratchHome();
  ~ScratchHome();
  ScratchHome(const ScratchHome&) = delete;
  ScratchHome& operator=(const ScratchHome&) = delete;

  std::filesystem::path root() const { return dir_.path(); }
  // The data folder in use while this object lives.
  std::filesystem::path data() const { return root() / "xdg" / "Korvendal"; }

 private:
  kr::testing::TempDir dir_;
  ScopedEnv xdg_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// The names in a folder, sorted.
std::string list_names(const std::filesystem::path& dir);

}  // namespace kr::core::test
