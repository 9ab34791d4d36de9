// BSD sockets and poll for the LAN share.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "kr/app/online/lan_push_net.hpp"
#include "kr/core/platform/files.hpp"
#include "kr/core/platform/linux/fd.hpp"

namespace kr::app::lan_net {

namespace {

using kr::core::Error;
using kr::core::Result;
using kr::core::platform::fail_errno;
using kr::core::platform::fd_of;
using kr::core::platform::File;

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

// Splits into whole seconds and the rest in microseconds: 2500 ms gives 2 s and 500000 us. To the
// socket options a zero timeval means no timeout.
timeval as_timeval(std::chrono::milliseconds ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
  return tv;
}

// One connected socket, closed along with its File. The timeouts apply to each recv or send, and
// one that runs out comes back as an error from the read or write.
class LinuxConnection final : public TcpConnection {
 public:
  explicit LinuxConnection(File fd) : fd_(std::move(fd)) {}

  Result<void> set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) override {
    const timeval r = as_timeval(read);
    const timeval w = as_timeval(write);
    if (::setsockopt(fd_of(fd_), SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) != 0) return fail_errno();
    if (::setsockopt(fd_of(fd_), SOL_SOCKET, SO_SNDTIMEO, &w, sizeof w) != 0) return fail_errno();
    return {};
  }

  // May return fewer bytes than the buffer holds. For a non-empty buffer, 0 means the peer has
  // finished sending.
  Result<std::size_t> read_some(std::span<char> buffer) override {
    for (;;) {
      const ssize_t n = ::recv(fd_of(fd_), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return fail_errno();
    }
  }

  // send may take only part of the data, so the view shrinks by what was accepted: 1000 bytes with
  // 600 taken leaves 400 for the next pass. On an error an earlier part may already have gone out.
  Result<void> write_all(std::string_view data) override {
    while (!data.empty()) {
      // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which ends the process by
      // default; with it the send fails with EPIPE.
      const ssize_t n = ::send(fd_of(fd_), data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail_errno();
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // Tells the peer that no more data follows, while this side can still read.
  void shutdown_write() override { ::shutdown(fd_of(fd_), SHUT_WR); }

 private:
  File fd_;
};

class LinuxListener final : public TcpListener {
 public:
  explicit LinuxListener(File fd) : fd_(std::move(fd)) {}

  // A connection that poll announced can be gone before accept4 takes it. In blocking mode accept4
  // would then wait for the next one, past the caller's time limit.
  Result<void> set_non_blocking() override {
    const int flags = ::fcntl(fd_of(fd_), F_GETFL);
    if (flags < 0 || ::fcntl(fd_of(fd_), F_SETFL, flags | O_NONBLOCK) != 0) return fail_errno();
    return {};
  }

  // listen_tcp binds to port 0, which lets the system pick a free port; this asks which one it
  // was.
  Result<std::uint16_t> port() override {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(fd_of(fd_), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail_errno();
    return ntohs(addr.sin_port);
  }

  // Has three outcomes: a connection, a null pointer when nothing came within the wait, or an
  // error of the listener itself. A caller has to check for null before using the value and can
  // simply call again.
  Result<std::unique_ptr<TcpConnection>> accept(std::chrono::milliseconds wait) override {
    pollfd p{fd_of(fd_), POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno != EINTR) return fail_errno();
    if (ready <= 0) return nullptr;
    // accept4 gives a blocking socket whatever the listener's mode.
    const int c = ::accept4(fd_of(fd_), nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) return std::make_unique<LinuxConnection>(File(c));
    // Taken by nobody, or gone before we took it: nothing is waiting. Errors
    // of the new connection itself are reported here too (accept(2)).
    switch (errno) {
      case EAGAIN:
#if EAGAIN != EWOULDBLOCK
      // On Linux the two names are the same number, and a repeated case label would not compile.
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
      // What is left, such as running out of file descriptors, concerns this process or the
      // listener, so it is not passed off as an empty wait.
      default:
        return fail_errno();
    }
  }

 private:
  File fd_;
};

// Finds the local address the system would use to reach a given peer. Connecting a UDP socket
// sends no packet; it only picks the route and fixes the local address, so local_address is useful
// after connect.
class LinuxUdpProbe final : public UdpProbe {
 public:
  explicit LinuxUdpProbe(File fd) : fd_(std::move(fd)) {}

  Result<void> connect(std::string_view ipv4, std::uint16_t port) override {
    auto addr = ipv4_address(ipv4, port);
    if (!addr) return std::unexpected(addr.error());
    if (::connect(fd_of(fd_), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
      return fail_errno();
    }
    return {};
  }

  Result<LocalAddress> local_address() override {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd_of(fd_), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return fail_errno();
    // The first member tells whether the text is filled in; another address family is not an
    // error.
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

// The address decides which interface is served. Each early return closes the socket through File;
// the listener owns it only once listen has succeeded.
Result<std::unique_ptr<TcpListener>> listen_tcp(std::string_view ipv4, int backlog) {
  auto addr = ipv4_address(ipv4, 0);
  if (!addr) return std::unexpected(addr.error());
  File fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return fail_errno();
  if (::bind(fd_of(fd), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return fail_errno();
  if (::listen(fd_of(fd), backlog) != 0) return fail_errno();
  return std::make_unique<LinuxListener>(std::move(fd));
}

Result<std::unique_ptr<UdpProbe>> open_udp_probe() {
  auto addr = ipv4_address("0.0.0.0", 0);
  if (!addr) return std::unexpected(addr.error());
  File fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return fail_errno();
  if (::bind(fd_of(fd), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) return fail_errno();
  return std::make_unique<LinuxUdpProbe>(std::move(fd));
}

}  // namespace kr::app::lan_net
