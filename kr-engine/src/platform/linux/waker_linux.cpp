/*
 * Implements a Waker on a non-blocking eventfd, whose counter merges the wakes since the last
 * consume() into one. wake() adds to the counter, consume() reads and clears it, and wait() polls
 * before consuming. The object owns the descriptor that make_waker() opens.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "kr/engine/platform/waker.hpp"

namespace kr::engine::platform {

namespace {

class EventFdWaker final : public Waker {
 public:
  explicit EventFdWaker(int fd) : fd_(fd) {}
  ~EventFdWaker() override { ::close(fd_); }
  EventFdWaker(const EventFdWaker&) = delete;
  EventFdWaker& operator=(const EventFdWaker&) = delete;

  void wake() noexcept override {
    const std::uint64_t one = 1;
    // EAGAIN means the counter is saturated: it is raised already.
    while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  bool consume() noexcept override {
    std::uint64_t count = 0;
    ssize_t n;
    while ((n = ::read(fd_, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    // After three wakes one read returns 3 and clears the counter; the next read fails with EAGAIN
    // and gives false.
    return n == sizeof count && count > 0;
  }

  bool wait(std::chrono::milliseconds timeout) noexcept override {
    pollfd p{fd_, POLLIN, 0};
    // poll takes an int, so longer timeouts are capped. A negative result becomes 0 in the call
    // below, because poll would take it as waiting without limit.
    const int ms = timeout.count() > 0x7fffffff ? 0x7fffffff : static_cast<int>(timeout.count());
    int r;
    while ((r = ::poll(&p, 1, ms < 0 ? 0 : ms)) < 0 && errno == EINTR) {
    }
    return r > 0 && consume();
  }

  int native_handle() const noexcept override { return fd_; }

 private:
  int fd_;
};

}  // namespace

kr::core::Result<std::shared_ptr<Waker>> make_waker() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return kr::core::fail(std::error_code(errno, std::system_category()));
  return std::make_shared<EventFdWaker>(fd);
}

}  // namespace kr::engine::platform
