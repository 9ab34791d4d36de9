/*
 * A waker over a non-blocking eventfd: wake() adds to the kernel's counter, and consume() reads it
 * back to zero, so several wakes before one consume() merge into a single true. wait() polls the
 * same descriptor, then consumes.
 */
#include "kr/core/platform/waker.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "kr/core/platform/linux/fd.hpp"

namespace kr::core::platform {

namespace {

class EventFdWaker final : public Waker {
 public:
  explicit EventFdWaker(File fd) : fd_(std::move(fd)) {}

  void wake() noexcept override {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is saturated: it is raised already.
    while (::write(native_handle(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  bool consume() noexcept override {
    std::uint64_t count = 0;
    ssize_t n;
    while ((n = ::read(native_handle(), &count, sizeof count)) < 0 && errno == EINTR) {
    }
    return n == sizeof count && count > 0;
  }

  bool wait(std::chrono::milliseconds timeout) noexcept override {
    pollfd p{native_handle(), POLLIN, 0};
    // Caps long timeouts at the largest int; a negative one becomes 0 below, since poll would take
    // it as no time limit.
    const int ms = timeout.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(timeout.count());
    int r;
    while ((r = ::poll(&p, 1, ms < 0 ? 0 : ms)) < 0 && errno == EINTR) {
    }
    // Another thread may consume the wake after poll returns; this then answers false.
    return r > 0 && consume();
  }

  int native_handle() const noexcept override { return fd_of(fd_); }

 private:
  File fd_;
};

}  // namespace

Result<std::shared_ptr<Waker>> make_waker() {
  File fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd.is_open()) return fail_errno();
  return std::make_shared<EventFdWaker>(std::move(fd));
}

}  // namespace kr::core::platform
