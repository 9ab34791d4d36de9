#include "kr/core/platform/single_instance_lock.hpp"

#include <sys/file.h>

#include <cerrno>

#include "kr/core/platform/linux/fd.hpp"

namespace kr::core::platform {

// An flock on a file: the kernel drops it with the last descriptor, so it
// also goes when the process is killed.
Result<std::optional<SingleInstanceLock>> SingleInstanceLock::try_acquire(const PrivateFolder& folder,
                                                                          std::string_view name) {
  auto file = folder.open_or_create_file(name);
  if (!file) return std::unexpected(file.error());
  int rc;
  do {
    rc = ::flock(fd_of(*file), LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == EWOULDBLOCK) return std::nullopt;
    return fail_errno();
  }
  return SingleInstanceLock(std::move(*file));
}

}  // namespace kr::core::platform
