// BSD sockets for TCP and UDP. Every socket is made close-on-exec and
// non-blocking (but the listener, until asked): waits go through poll, so
// one stream type serves the connecting and the accepting side with the
// same time-outs and deadlines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>

#include "kr/core/platform/linux/fd.hpp"
#include "kr/core/platform/linux/net.hpp"
#include "kr/core/platform/net.hpp"
#include "platform/linux/poll_until.hpp"

namespace kr::core::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The time-out of a stream that waits as long as it takes.
constexpr milliseconds no_timeout = milliseconds::max();

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// `timeout` from now; Deadline::max() for one too long to reach.
Deadline after(milliseconds timeout) {
  const auto now = Clock::now();
  // Compared before adding, because now + milliseconds::max() would overflow. no_timeout therefore
  // becomes Deadline::max(), which poll_until takes as a wait without end.
  if (timeout >= std::chrono::duration_cast<milliseconds>(Deadline::max() - now)) return Deadline::max();
  return now + timeout;
}

// Waits for `events` on `fd`; std::errc::timed_out once `deadline` passes.
Result<void> wait_ready(int fd, short events, Deadline deadline) {
  pollfd p{fd, events, 0};
  // Poll also reports errors and hang-ups as ready; the caller's next call on the socket then
  // finds out which it was.
  auto ready = poll_until(&p, 1, deadline);
  if (!ready) return std::unexpected(ready.error());
  if (!*ready) return fail_errno(ETIMEDOUT);
  return {};
}

class LinuxTcpStream final : public TcpStream {
 public:
  LinuxTcpStream(File socket, milliseconds read, milliseconds write)
      : socket_(std::move(socket)), read_timeout_(read), write_timeout_(write) {}

  Result<void> set_timeouts(milliseconds read, milliseconds write) override {
    read_timeout_ = read;
    write_timeout_ = write;
    return {};
  }

  // The earlier of the two limits counts: with a deadline in 10 s and a read time-out of 3 s, it
  // gives up after 3 s. It is fixed once, so interrupted calls don't extend it. Zero means that
  // the peer has ended its sending; a reset is an error here.
  Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) override {
    const int fd = fd_of(socket_);
    const Deadline until = std::min(deadline, after(read_timeout_));
    for (;;) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_errno();
      if (auto ready = wait_ready(fd, POLLIN, until); !ready) return std::unexpected(ready.error());
    }
  }

  // There is no limit on the whole write. With a write time-out of 5 s, three waits of 4 s each
  // still succeed after 12 s, as long as room appears each time.
  Result<void> write_all(std::string_view data) override {
    const int fd = fd_of(socket_);
    while (!data.empty()) {
      const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Each wait for room may take the whole write time-out.
        if (auto ready = wait_ready(fd, POLLOUT, after(write_timeout_)); !ready) {
          return std::unexpected(ready.error());
        }
        continue;
      }
      // A send that returns 0 sets no errno, so a stale value is not reported; EIO stands in for
      // it.
      return fail_errno(n < 0 ? errno : EIO);
    }
    return {};
  }

  // The receiving half stays open, so a reply can still be read.
  Result<void> shutdown_write() override {
    if (::shutdown(fd_of(socket_), SHUT_WR) != 0) return fail_errno();
    return {};
  }

 private:
  File socket_;
  milliseconds read_timeout_;
  milliseconds write_timeout_;
};

// One attempt on one address, until `deadline`: the socket, or the errno.
std::expected<File, int> connect_one(const addrinfo& a, Deadline deadline) {
  // Non-blocking from the start, so connect returns at once and the wait can follow the deadline.
  File socket(::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol));
  if (!socket.is_open()) return std::unexpected(errno);
  const int fd = fd_of(socket);
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return socket;
  // An interrupted connect goes on in the background like one in progress, so both are waited for
  // in the same way.
  if (errno != EINPROGRESS && errno != EINTR) return std::unexpected(errno);
  if (auto ready = wait_ready(fd, POLLOUT, deadline); !ready) return std::unexpected(ready.error().code.value());
  int err = 0;
  socklen_t len = sizeof err;
  // Writable only says that the attempt has ended. SO_ERROR tells how: 0 for a connection, or an
  // errno such as ECONNREFUSED.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return std::unexpected(errno);
  if (err != 0) return std::unexpected(err);
  return socket;
}

// Owns the list from getaddrinfo and frees it on every way out. Copying is off because two owners
// would free the same list twice.
struct AddrInfoList {
  addrinfo* head = nullptr;
  AddrInfoList() = default;
  AddrInfoList(const AddrInfoList&) = delete;
  AddrInfoList& operator=(const AddrInfoList&) = delete;
  ~AddrInfoList() {
    if (head != nullptr) ::freeaddrinfo(head);
  }
};

Result<sockaddr_in> ipv4_address(std::string_view text, std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  const std::string s(text);
  if (::inet_pton(AF_INET, s.c_str(), &addr.sin_addr) != 1) {
    return std::unexpected(Error::from_code(std::make_error_code(std::errc::invalid_argument)));
  }
  return addr;
}

// A socket of `type` bound to `ipv4`:`port`.
Result<File> bound_ipv4_socket(int type, std::string_view ipv4, std::uint16_t port) {
  auto addr = ipv4_address(ipv4, port);
  if (!addr) return std::unexpected(addr.error());
  // Left blocking, unlike the streams; a listener changes that through set_non_blocking. Port 0
  // lets the system choose a free port.
  File fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return fail_errno();
  if (::bind(fd_of(fd), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return fail_errno();
  return fd;
}

class LinuxTcpListener final : public TcpListener {
 public:
  explicit LinuxTcpListener(File fd) : fd_(std::move(fd)) {}

  Result<void> set_non_blocking() override {
    const int flags = ::fcntl(fd_of(fd_), F_GETFL);
    // Adds to the flags already set instead of replacing them.
    if (flags < 0 || ::fcntl(fd_of(fd_), F_SETFL, flags | O_NONBLOCK) != 0) return fail_errno();
    return {};
  }

  // Asks the socket itself, as this is the only way to learn the port the system chose when it was
  // bound to port 0.
  Result<std::uint16_t> port() override {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_of(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail_errno();
    return ntohs(addr.sin_port);
  }

  Result<std::unique_ptr<TcpStream>> accept(milliseconds wait) override {
    pollfd p{fd_of(fd_), POLLIN, 0};
    // A negative wait counts as zero, which only looks whether a client is queued. Null without an
    // error means that none came in time.
    auto ready = poll_until(&p, 1, after(std::max(wait, milliseconds::zero())));
    if (!ready) return std::unexpected(ready.error());
    if (!*ready) return nullptr;
    const int c = ::accept4(fd_of(fd_), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Accepted streams start without time-outs, so their reads and writes may wait forever until
    // set_timeouts is called.
    if (c >= 0) return std::make_unique<LinuxTcpStream>(File(c), no_timeout, no_timeout);
    // Taken by nobody, or gone before we took it: nothing is waiting. Errors
    // of the new connection itself are reported here too (accept(2)).
    switch (errno) {
      // On Linux both names have the same value, and two equal case labels would not compile;
      // hence the condition around the second.
      case EAGAIN:
#if EAGAIN != EWOULDBLOCK
      case EWOULDBLOCK:
#endif
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        return nullptr;
      // What is left concerns this process or the listener, such as running out of descriptors, so
      // the caller must hear of it.
      default:
        return fail_errno();
    }
  }

 private:
  File fd_;
};

class LinuxUdpProbe final : public UdpProbe {
 public:
  explicit LinuxUdpProbe(File fd) : fd_(std::move(fd)) {}

  Result<void> connect(std::string_view ipv4, std::uint16_t port) override {
    auto addr = ipv4_address(ipv4, port);
    if (!addr) return std::unexpected(addr.error());
    // Connecting a UDP socket sends no packet; it only fixes the peer and makes the system pick a
    // route and with it the source address.
    if (::connect(fd_of(fd_), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      return fail_errno();
    }
    return {};
  }

  Result<LocalAddress> local_address() override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_of(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return fail_errno();
    if (ss.ss_family != AF_INET) return LocalAddress{false, {}};
    const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) return fail_errno();
    return LocalAddress{true, text};
  }

 private:
  File fd_;
};

}  // namespace

// Tries the addresses in turn, not side by side, and all share one deadline: a first address that
// never answers can use up the time of the rest. `timeout` becomes the read and write time-out of
// the stream.
std::expected<std::unique_ptr<TcpStream>, ConnectFailure> connect_any(const addrinfo* addresses, Deadline deadline,
                                                                      milliseconds timeout) {
  // Reported when no attempt is made, because the list is empty or the deadline has passed;
  // otherwise the last attempt's error replaces it.
  int last_error = ETIMEDOUT;
  for (const addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
    if (Clock::now() >= deadline) break;
    auto socket = connect_one(*a, deadline);
    if (socket) return std::make_unique<LinuxTcpStream>(std::move(*socket), timeout, timeout);
    last_error = socket.error();
  }
  return std::unexpected(ConnectFailure{ConnectFailure::Stage::connect, errno_text(last_error)});
}

std::expected<std::unique_ptr<TcpStream>, ConnectFailure> connect_tcp(std::string_view host, std::uint16_t port,
                                                                      milliseconds timeout) {
  const auto started = Clock::now();
  std::string name(host);
  // Strips the brackets of an IPv6 literal, so "[::1]" is looked up as "::1". The length test
  // comes first because front and back need a non-empty string.
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The service is always a number in text form, so no service names are looked up.
  hints.ai_flags = AI_NUMERICSERV;
  AddrInfoList list;
  const std::string service = std::to_string(port);
  if (const int rc = ::getaddrinfo(name.c_str(), service.c_str(), &hints, &list.head); rc != 0) {
    // Only EAI_SYSTEM leaves the reason in errno; the other codes have texts of their own.
    const std::string text = rc == EAI_SYSTEM ? errno_text(errno) : ::gai_strerror(rc);
    return std::unexpected(ConnectFailure{ConnectFailure::Stage::resolve, text});
  }
  if (list.head == nullptr) return std::unexpected(ConnectFailure{ConnectFailure::Stage::no_address, {}});
  // The resolver's time counts against the connection's.
  return connect_any(list.head, started + timeout, timeout);
}

// The system picks the port; ask the listener's port() for it.
Result<std::unique_ptr<TcpListener>> listen_tcp(std::string_view ipv4, int backlog) {
  auto fd = bound_ipv4_socket(SOCK_STREAM, ipv4, 0);
  if (!fd) return std::unexpected(fd.error());
  if (::listen(fd_of(*fd), backlog) != 0) return fail_errno();
  return std::make_unique<LinuxTcpListener>(std::move(*fd));
}

Result<std::unique_ptr<UdpProbe>> open_udp_probe() {
  // All interfaces and any free port, so that connect is free to choose the source address.
  auto fd = bound_ipv4_socket(SOCK_DGRAM, "0.0.0.0", 0);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<LinuxUdpProbe>(std::move(*fd));
}

}  // namespace kr::core::platform
