#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

namespace kr::core::platform {

// An open OS handle with one owner: a file, a folder, a socket, a timer or a
// wake-up (every descriptor on Linux). Destroying it closes the handle, which
// also releases a lock taken on it.
class File {
 public:
  File() = default;
  explicit File(std::intptr_t native) noexcept : native_(native) {}
  File(File&& other) noexcept : native_(other.release()) {}
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const noexcept { return native_ != invalid; }
  std::intptr_t native() const noexcept { return native_; }
  // Closes now and reports what the platform says about it.
  Result<void> close();

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t release() noexcept;
  std::intptr_t native_ = invalid;
};

// Who may read a new file: everyone the system's defaults let (the umask),
// or only its owner (files that hold credentials).
enum class FileAccess : std::uint8_t { everyone, owner_only };

// The file calls that atomic writes and the config store make. One instance
// serves the process (`files()`); tests put a wrapper in its place to make
// calls fail the way another platform can (sharing violations, say).
class Files {
 public:
  virtual ~Files() = default;
  // A new file opened for writing; fails when the name exists already.
  virtual Result<File> create_new(const std::filesystem::path& path, FileAccess access) = 0;
  // Opened for reading and writing, created when missing, content kept.
  virtual Result<File> open_always(const std::filesystem::path& path) = 0;
  // Writes every byte, repeating interrupted writes; a write that takes
  // nothing is an error.
  virtual Result<void> write_all(File& file, std::string_view bytes) = 0;
  // Waits until the file's content is on the disk.
  virtual Result<void> flush(File& file) = 0;
  // Gives the file `existing` a second name, `link`, which must not exist
  // yet; fails where the file system has no such links.
  virtual Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) = 0;
  // Renames `from` over `to`, replacing it.
  virtual Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Puts the folder's entries (a rename in it) on the disk.
  virtual Result<void> sync_folder(const std::filesystem::path& folder) = 0;
  // Takes an exclusive lock on the whole file, waiting as long as it takes.
  virtual Result<void> lock_exclusive(File& file) = 0;
  virtual Result<std::string> read_all(const std::filesystem::path& path) = 0;
  // The bytes of a regular file (a link to one is followed). Anything else (a
  // FIFO, a device, a folder) is refused without opening it or waiting on it,
  // and so is a file of more than `max_bytes`.
  virtual Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) = 0;
  // The same file opened for reading in pieces with `read_some`; `size`
  // gets the size it has now.
  virtual Result<File> open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                         std::uint64_t& size) = 0;
  // Reads what fits into `room` from where the last read ended, repeating an
  // interrupted read; 0 at the end of the file.
  virtual Result<std::size_t> read_some(File& file, std::span<char> room) = 0;
  // Appends all of `bytes` to the file (created when missing) or none of
  // them: when a write stops part way (a full disk), what it wrote is cut
  // off again, so the file never ends in a piece of a record.
  virtual Result<void> append_whole(const std::filesystem::path& path, std::string_view bytes) = 0;
  // The platform's access-denied error: the one failure that is worth retrying,
  // since another program's open handle can cause it for a short while.
  virtual bool is_access_denied(const Error& error) const = 0;
  virtual void sleep_ms(std::uint32_t milliseconds) = 0;
};

// The platform's own implementation.
Files& native_files();
// The implementation in use: the platform's unless a test replaced it.
Files& files();
// Replaces the implementation for the whole process; nullptr restores the
// platform's. The replacement must outlive its use.
void use_files(Files* replacement);

std::uint32_t current_process_id();
// False only when no process with this id exists (one of another user counts).
bool process_running(std::uint32_t pid);
// The running executable's full path, when the platform tells it.
std::optional<std::filesystem::path> executable_path();

}  // namespace kr::core::platform
