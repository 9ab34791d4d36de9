#pragma once
#include <filesystem>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/files.hpp"

namespace kr::core::platform {

// A folder that only this user can enter, held open: every operation on its
// entries goes through the folder that was checked, so a link or another
// folder put in its place afterwards is never followed. For folders under
// a parent that other users share (the system's temporary folder).
class PrivateFolder {
 public:
  // Creates the folder (missing parents too; the folder itself for this
  // user alone) or opens it when it exists. Refuses a link, anything that is
  // not a folder, and a folder of another user; a folder of this user that
  // others may enter is narrowed to this user.
  static Result<PrivateFolder> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }

  // A new, empty file named `name` that only this user can read, opened for
  // writing. Whatever had the name before (a file, a link) is removed first,
  // never written through.
  Result<File> create_fresh_file(std::string_view name);
  // Removes the entry `name`; one that is not there is no error.
  Result<void> remove(std::string_view name);
  // Gives the entry `from` the name `to`, replacing what had it.
  Result<void> rename(std::string_view from, std::string_view to);

 private:
  PrivateFolder(File folder, std::filesystem::path path)
      : folder_(std::move(folder)), path_(std::move(path)) {}
  File folder_;
  std::filesystem::path path_;
};

}  // namespace kr::core::platform
