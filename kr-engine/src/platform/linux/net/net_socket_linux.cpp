/*
 * Opens TCP connections on non-blocking sockets and uses poll to put a time limit on each socket
 * wait. connect_tcp resolves the host and passes the address list to connect_any, which tries the
 * addresses in turn through connect_one and wraps the first connected socket in a LinuxTcpStream.
 * The stream's reads and writes try the system call first and wait only when the kernel has no
 * data or no room. A failed connection is reported with the stage it reached, a failed read or
 * write with its errno.
 */
#include "platform/linux/net/net_socket_linux.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "kr/core/platform/linux/fd.hpp"

namespace kr::engine::platform {

namespace {

using Clock = std::chrono::steady_clock;
using kr::core::platform::fd_of;
using kr::core::platform::File;

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// Milliseconds left until `deadline` for poll, 0 once it has passed.
int poll_ms(Clock::time_point deadline) {
  // Rounded up, so that 0.4 ms left gives a 1 ms wait and not a run of zero-length polls. The
  // clamp keeps the value within int.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Waits for `events` on `fd` until `deadline`: 0 when they came, else the errno.
int wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, poll_ms(deadline));
    // An error or hang-up on the descriptor counts as ready too; the caller's next call on the
    // socket brings out the actual error.
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    // After an interrupting signal the wait is worked out again from the same deadline, so signals
    // can't lengthen it.
    if (errno != EINTR) return errno;
  }
}

class LinuxTcpStream final : public TcpStream {
 public:
  LinuxTcpStream(File socket, std::chrono::milliseconds timeout) : socket_(std::move(socket)), timeout_(timeout) {}

  // The time limit applies to each wait for room, not to the whole write, so a slow peer that
  // keeps taking bytes can hold this longer than `timeout_`. On failure some of the bytes may
  // already have been sent.
  kr::core::Result<void> write_all(std::string_view bytes) override {
    const int fd = fd_of(socket_);
    while (!bytes.empty()) {
      // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
      // whose default action ends the process; here it becomes an EPIPE error.
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (const int err = wait_for(fd, POLLOUT, Clock::now() + timeout_); err != 0) {
          return kr::core::platform::fail_errno(err);
        }
        continue;
      }
      // A return of 0 sets no errno, so EIO is reported in its place.
      return kr::core::platform::fail_errno(n < 0 ? errno : EIO);
    }
    return {};
  }

  // Returns as soon as some bytes are there; 0 for a non-empty buffer means the peer closed its
  // side. The limit is fixed once, at the earlier of the two: with a 5 s timeout and a deadline 2
  // s away it waits 2 s at most. Data already received is returned even after the deadline, since
  // recv comes before the wait.
  kr::core::Result<std::size_t> read_some(std::span<char> buffer, Clock::time_point deadline) override {
    const int fd = fd_of(socket_);
    const auto until = std::min(deadline, Clock::now() + timeout_);
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return kr::core::platform::fail_errno();
      if (const int err = wait_for(fd, POLLIN, until); err != 0) return kr::core::platform::fail_errno(err);
    }
  }

 private:
  File socket_;
  std::chrono::milliseconds timeout_;
};

// One attempt on one address, until `deadline`: the socket, or the errno.
std::expected<File, int> connect_one(const addrinfo& a, Clock::time_point deadline) {
  // Setting close-on-exec at creation leaves no moment in which a program started from another
  // thread could inherit the socket.
  File socket(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (!socket.is_open()) return std::unexpected(errno);
  const int fd = fd_of(socket);
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return socket;
  // An interrupted connect goes on in the background, so it is waited for like one in progress and
  // not called again.
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(errno);
  if (const int err = wait_for(fd, POLLOUT, deadline); err != 0) return std::unexpected(err);
  int err = 0;
  socklen_t len = sizeof err;
  // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(errno);
  if (err != 0) return std::unexpected(err);
  return socket;
}

}  // namespace

std::expected<std::unique_ptr<TcpStream>, ConnectFailure> connect_any(const addrinfo* addresses,
                                                                      Clock::time_point deadline,
                                                                      std::chrono::milliseconds timeout) {
  // Reported as it stands when no address is tried, because the deadline has already passed or the
  // list is empty.
  int last_error = ETIMEDOUT;
  for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    if (Clock::now() >= deadline) break;
    // The deadline is shared, so one address that never answers can use up the time of those after
    // it. Only the last attempt's error is kept.
    auto socket = connect_one(*a, deadline);
    if (socket) return std::make_unique<LinuxTcpStream>(std::move(*socket), timeout);
    last_error = socket.error();
  }
  return std::unexpected(ConnectFailure{ConnectFailure::Stage::connect, errno_text(last_error)});
}

namespace {

// Frees the resolver's list on every return path; connect_any only borrows it.
struct AddrInfoList {
  addrinfo* head = nullptr;
  ~AddrInfoList() {
    if (head != nullptr) ::freeaddrinfo(head);
  }
};

}  // namespace

std::expected<std::unique_ptr<TcpStream>, ConnectFailure> connect_tcp(std::string_view host, std::uint16_t port,
                                                                      std::chrono::milliseconds timeout) {
  const auto started = Clock::now();
  std::string name(host);
  // getaddrinfo takes an IPv6 address without the brackets of a URL: "[::1]" becomes "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  AddrInfoList list;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list.head); rc != 0) {
    // EAI_SYSTEM means that the reason is in errno; other codes have their own texts.
    const std::string text = rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc);
    return std::unexpected(ConnectFailure{ConnectFailure::Stage::resolve, text});
  }
  if (list.head == nullptr) return std::unexpected(ConnectFailure{ConnectFailure::Stage::no_address, {}});
  // The resolver's time counts against the connection's.
  return connect_any(list.head, started + timeout, timeout);
}

}  // namespace kr::engine::platform
