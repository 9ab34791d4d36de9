/*
 * Gives access to a folder that only the current user can enter, and to the files in it. open
 * creates or checks the folder once and keeps its descriptor; the other methods work relative to
 * that descriptor, so replacing the path later does not redirect them. They take single names,
 * which are checked before each use.
 */
#include "kr/core/platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "kr/core/platform/linux/fd.hpp"
#include "kr/core/store/data_dirs.hpp"

namespace kr::core::platform {

namespace {

// Entries are single names inside the folder, never paths.
bool is_plain_name(std::string_view name) {
  // A slash or ".." could lead out of the folder, and a null byte would make the C calls see a
  // shorter name than the one checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::unexpected<Error> not_a_plain_name() { return fail(std::make_error_code(std::errc::invalid_argument)); }

}  // namespace

Result<PrivateFolder> PrivateFolder::open(const std::filesystem::path& path) {
  std::error_code ec;
  // Missing parents get the default mode; only the last folder is made private.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno(path.string());
  // O_NOFOLLOW: a link in the folder's place (made by anyone who can write
  // to the parent) is refused, not followed. Everything after this looks at
  // the descriptor, never at the name again.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    struct stat link {};
    // Looks at the name again only to word the error; the open has already failed.
    if ((err == ELOOP || err == ENOTDIR) && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      return std::unexpected(
          Error(path.string() + " is a link, not a folder", std::error_code(err, std::generic_category())));
    }
    return fail_errno(path.string(), err);
  }
  File folder(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail_errno(path.string());
  // Comes before the mode change: a folder that already existed may be someone else's, and its
  // owner could undo any mode.
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(Error(path.string() + " belongs to another user (uid " + std::to_string(st.st_uid) + ")",
                                 std::make_error_code(std::errc::permission_denied)));
  }
  // Tightens a folder found with, say, 0755 to 0700; the mask also covers the set-id and sticky
  // bits.
  if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) return fail_errno(path.string());
  return PrivateFolder(std::move(folder), path);
}

Result<File> PrivateFolder::create_fresh_file(std::string_view name) {
  if (!is_plain_name(name)) return not_a_plain_name();
  // Frees the name, since O_EXCL accepts only a file made by this very call. If the name reappears
  // in between, the open fails instead of using that file.
  if (auto removed = remove(name); !removed) return std::unexpected(removed.error());
  const std::string n(name);
  int fd;
  do {
    fd = ::openat(fd_of(folder_), n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno();
  return File(fd);
}

Result<File> PrivateFolder::open_or_create_file(std::string_view name) const {
  if (!is_plain_name(name)) return not_a_plain_name();
  const std::string n(name);
  int fd;
  do {
    // Without O_TRUNC or O_EXCL, an existing file keeps its contents and its mode; 0600 applies
    // only to a new one.
    fd = ::openat(fd_of(folder_), n.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return fail_errno();
  return File(fd);
}

Result<void> PrivateFolder::remove(std::string_view name) {
  if (!is_plain_name(name)) return not_a_plain_name();
  const std::string n(name);
  // A name that is already gone counts as removed.
  if (::unlinkat(fd_of(folder_), n.c_str(), 0) != 0 && errno != ENOENT) return fail_errno();
  return {};
}

Result<void> PrivateFolder::rename(std::string_view from, std::string_view to) {
  if (!is_plain_name(from) || !is_plain_name(to)) return not_a_plain_name();
  const std::string f(from);
  const std::string t(to);
  // An existing target is replaced in one step, so readers see either the old or the new file.
  if (::renameat(fd_of(folder_), f.c_str(), fd_of(folder_), t.c_str()) != 0) return fail_errno();
  return {};
}

std::filesystem::path runtime_folder_path() {
  // A relative XDG_RUNTIME_DIR is invalid and must be ignored.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    return std::filesystem::path(run) / "korvendal";
  }
  // Used when the session provides no runtime folder.
  return data_dir() / "run";
}

Result<PrivateFolder> open_runtime_folder() { return PrivateFolder::open(runtime_folder_path()); }

}  // namespace kr::core::platform
