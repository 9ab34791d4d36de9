#include "kr/core/platform/files.hpp"
#include "kr/core/platform/linux/fd.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <system_error>
#include <thread>

namespace kr::core::platform {

namespace {

Result<File> open_file(const std::filesystem::path& path, int flags, mode_t mode = 0666) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno();
  return File(fd);
}

// Everything up to the end of the file; more than `max_bytes` is an error.
// `expected` is the size the file had, room made at once.
Result<std::string> read_to_end(const File& file, std::uint64_t max_bytes, std::uint64_t expected = 0) {
  // Read straight into the result, which starts one byte beyond the expected
  // size (so that its end is seen without growing) and doubles when the file
  // turns out longer; never more than one byte past the limit.
  const std::uint64_t cap = max_bytes < UINT64_MAX ? max_bytes + 1 : max_bytes;
  std::string bytes;
  std::size_t len = 0;
  const auto grow = [&](std::uint64_t want) {
    const auto size = static_cast<std::size_t>(std::min(want, cap));
    bytes.resize_and_overwrite(size, [](char*, std::size_t n) { return n; });
  };
  grow(std::max<std::uint64_t>(std::min(expected, max_bytes) + 1, 4096));
  for (;;) {
    if (len == bytes.size()) grow(static_cast<std::uint64_t>(bytes.size()) * 2);
    const ssize_t n = ::read(fd_of(file), bytes.data() + len, bytes.size() - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail_errno();
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
    if (len > max_bytes) return fail(std::make_error_code(std::errc::file_too_large));
  }
  bytes.resize(len);
  return bytes;
}

Result<void> require_regular(const struct stat& st, std::uint64_t max_bytes) {
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) {
    return fail(std::make_error_code(std::errc::file_too_large));
  }
  return {};
}

class LinuxFiles final : public Files {
 public:
  Result<File> create_new(const std::filesystem::path& path, FileAccess access) override {
    return open_file(path, O_WRONLY | O_CREAT | O_EXCL, access == FileAccess::owner_only ? 0600 : 0666);
  }

  Result<File> open_always(const std::filesystem::path& path) override { return open_file(path, O_RDWR | O_CREAT); }

  Result<void> write_all(File& file, std::string_view bytes) override {
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_of(file), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno();
      if (n == 0) return fail(std::make_error_code(std::errc::io_error));
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  Result<void> flush(File& file) override {
    if (::fsync(fd_of(file)) != 0) return fail_errno();
    return {};
  }

  Result<void> hard_link(const std::filesystem::path& existing, const std::filesystem::path& link) override {
    // The file a link at `existing` names, not the link itself.
    if (::linkat(AT_FDCWD, existing.c_str(), AT_FDCWD, link.c_str(), AT_SYMLINK_FOLLOW) != 0) return fail_errno();
    return {};
  }

  Result<void> rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail_errno();
    return {};
  }

  Result<void> sync_folder(const std::filesystem::path& folder) override {
    auto dir = open_file(folder.empty() ? std::filesystem::path(".") : folder, O_RDONLY | O_DIRECTORY);
    if (!dir) return std::unexpected(dir.error());
    if (::fsync(fd_of(*dir)) != 0) return fail_errno();
    return dir->close();
  }

  Result<void> lock_exclusive(File& file) override {
    int rc;
    do {
      rc = ::flock(fd_of(file), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail_errno();
    return {};
  }

  Result<std::string> read_all(const std::filesystem::path& path) override {
    auto file = open_file(path, O_RDONLY);
    if (!file) return std::unexpected(file.error());
    return read_to_end(*file, UINT64_MAX);
  }

  Result<File> open_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                 std::uint64_t& size) override {
    // Looked at before the open: opening a device can have effects of its own.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return fail_errno();
    if (auto r = require_regular(st, max_bytes); !r) return std::unexpected(r.error());
    // Non-blocking, in case a FIFO took the name meanwhile; checked again
    // on what was opened.
    auto file = open_file(path, O_RDONLY | O_NONBLOCK);
    if (!file) return std::unexpected(file.error());
    if (::fstat(fd_of(*file), &st) != 0) return fail_errno();
    if (auto r = require_regular(st, max_bytes); !r) return std::unexpected(r.error());
    size = static_cast<std::uint64_t>(st.st_size);
    return file;
  }

  Result<std::size_t> read_some(File& file, std::span<char> room) override {
    for (;;) {
      const ssize_t n = ::read(fd_of(file), room.data(), room.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail_errno();
      return static_cast<std::size_t>(n);
    }
  }

  Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) override {
    std::uint64_t size = 0;
    auto file = open_regular_file(path, max_bytes, size);
    if (!file) return std::unexpected(file.error());
    return read_to_end(*file, max_bytes, size);
  }

  Result<void> append_whole(const std::filesystem::path& path, std::string_view bytes) override {
    auto file = open_file(path, O_WRONLY | O_CREAT | O_APPEND);
    if (!file) return std::unexpected(file.error());
    struct stat before {};
    if (::fstat(fd_of(*file), &before) != 0) return fail_errno();
    Result<void> r = write_all(*file, bytes);
    if (!r && S_ISREG(before.st_mode)) {
      // Whatever part went in is taken off again, so the next record does
      // not start in the middle of this one.
      int rc;
      do {
        rc = ::ftruncate(fd_of(*file), before.st_size);
      } while (rc != 0 && errno == EINTR);
    }
    if (!r) return r;
    return file->close();
  }

  bool is_access_denied(const Error& error) const override { return error.code == std::errc::permission_denied; }

  void sleep_ms(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

}  // namespace

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (is_open()) ::close(static_cast<int>(native_));
    native_ = other.release();
  }
  return *this;
}

File::~File() {
  if (is_open()) ::close(static_cast<int>(native_));
}

std::intptr_t File::release() noexcept {
  const std::intptr_t n = native_;
  native_ = invalid;
  return n;
}

Result<void> File::close() {
  if (!is_open()) return {};
  // Linux closes the descriptor even when close reports EINTR; never retry.
  if (::close(static_cast<int>(release())) != 0 && errno != EINTR) return fail_errno();
  return {};
}

Files& native_files() {
  // Never destroyed: threads that still write (a log line) while the
  // process ends must not find it gone.
  static LinuxFiles& files = *new LinuxFiles;
  return files;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

bool process_running(std::uint32_t pid) {
  // 0 and ids past INT_MAX would name process groups, not a process.
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT_MAX)) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace kr::core::platform
