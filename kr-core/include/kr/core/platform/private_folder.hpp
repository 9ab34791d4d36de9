#pragma once
#include <filesystem>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/files.hpp"

namespace kr::core::platform {

// A folder that only this user can enter, held open: every operation on its
// entries goes through the folder that was checked, so a link or another
// folder put in its place afterwards is never followed. For folders under
// a parent that other users share (the system's temporary folder, the
// session's runtime folder).
class PrivateFolder {
 public:
  // Creates the folder (missing parents too; the folder itself for this
  // user alone) or opens it when it exists. Refuses a link, anything that is
  // not a folder, and a folder of another user, changing nothing; a folder
  // of this user with other rights than the owner's full ones is narrowed
  // to exactly those.
  static Result<PrivateFolder> open(const std::filesystem::path& path);

  const std::filesystem::path& path() const { return path_; }
  // The open folder, for platform calls made relative to it (locks, sockets).
  const File& handle() const { return folder_; }

  // A new, empty file named `name` that only this user can read, opened for
  // writing. Whatever had the name before (a file, a link) is removed first,
  // never written through.
  Result<File> create_fresh_file(std::string_view name);
  // The file `name`, opened for reading and writing with its content kept,
  // made for this user alone when missing. A link at the name is refused.
  Result<File> open_or_create_file(std::string_view name) const;
  // Removes the entry `name`; one that is not there is no error.
  Result<void> remove(std::string_view name);
  // Gives the entry `from` the name `to`, replacing what had it.
  Result<void> rename(std::string_view from, std::string_view to);

 private:
  PrivateFolder(File folder, std::filesystem::path path) : folder_(std::move(folder)), path_(std::move(path)) {}
  File folder_;
  std::filesystem::path path_;
};

// Where both processes keep their locks and local sockets: `korvendal` in
// the session's runtime folder ($XDG_RUNTIME_DIR, when it is an absolute
// path), else `run` in the data folder. Creates nothing.
std::filesystem::path runtime_folder_path();

// runtime_folder_path(), opened as a PrivateFolder.
Result<PrivateFolder> open_runtime_folder();

}  // namespace kr::core::platform
