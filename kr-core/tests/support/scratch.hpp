#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "kr/testing/run_program.hpp"

namespace kr::core::test {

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
  std::optional<std::string> saved_xdg_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);
// The names in a folder, sorted.
std::string list_names(const std::filesystem::path& dir);

}  // namespace kr::core::test
