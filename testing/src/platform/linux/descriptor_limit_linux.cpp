/*
 * Lowers this process's soft descriptor limit until opening another one fails, and puts it back in
 * restore().
 */
#include "kr/testing/descriptor_limit.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace kr::testing {

NoDescriptorLeft::NoDescriptorLeft() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  soft_ = limit.rlim_cur;
  // Every descriptor below the lowest free one is taken.
  const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (lowest_free < 0) return;
  ::close(lowest_free);
  // The limit is one above the highest number allowed: if 7 is the lowest free descriptor, a limit
  // of 7 leaves 0 to 6, all taken.
  limit.rlim_cur = static_cast<rlim_t>(lowest_free);
  lowered_ = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

bool NoDescriptorLeft::restore() {
  if (!lowered_) return true;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = static_cast<rlim_t>(soft_);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  lowered_ = false;
  return true;
}

}  // namespace kr::testing
