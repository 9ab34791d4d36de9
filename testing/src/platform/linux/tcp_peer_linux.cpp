/*
 * Serves scripted TCP connections from one background thread. The constructor binds and listens
 * before it starts the thread, so clients can connect as soon as it returns. run() accepts a
 * client, hands the script a Connection and counts it as served when the script returns. The stop
 * flag is shared by the accept loop and the reads, which poll in slices of at most 50 ms, so the
 * destructor can join soon after setting it, provided the script returns.
 */
#include "kr/testing/tcp_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

#include "kr/testing/wait.hpp"

namespace kr::testing {

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr auto read_limit = std::chrono::seconds(5);

// Sole owner of a descriptor; -1 stands for none.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    // The swap leaves the old descriptor in `o`, whose destructor closes it.
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Binds a listening socket on `address`, port 0; throws when it cannot.
Fd listen_on(const std::string& address, std::uint16_t& port) {
  const bool v6 = address.find(':') != std::string::npos;
  Fd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) throw std::runtime_error("socket");
  int one = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays zero in this cleared storage, so the kernel picks a free one; getsockname reads
  // it back.
  sockaddr_storage storage{};
  socklen_t len = 0;
  if (v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
    a->sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, address.c_str(), &a->sin6_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    ::inet_pton(AF_INET, address.c_str(), &a->sin_addr);
    len = sizeof *a;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), len) != 0) throw std::runtime_error("bind");
  // From here the kernel queues clients, even before run() accepts them.
  if (::listen(fd.get(), 16) != 0) throw std::runtime_error("listen");
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &len) != 0) {
    throw std::runtime_error("getsockname");
  }
  port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                  : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  return fd;
}

// Borrows both the descriptor and the stop flag; run() keeps the descriptor open for as long as
// the script runs.
class Connection final : public PeerConnection {
 public:
  Connection(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}

  std::string read_bytes(std::size_t n) override {
    std::string out;
    // One deadline covers the whole call, so a client that trickles bytes cannot extend it.
    const auto until = SteadyClock::now() + read_limit;
    while (out.size() < n && wait_readable(until)) {
      char buf[4096];
      // Asking for no more than is still missing leaves later bytes in the socket for the next
      // read.
      const ssize_t got = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  std::string read_http_request() override {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      // Reading one byte at a time stops exactly at the empty line, so the body is still unread.
      // Each byte gets a time limit of its own.
      const std::string c = read_bytes(1);
      // The client closed, time ran out or the peer is stopping: what came so far is returned.
      if (c.empty()) return head;
      head += c;
    }
    std::size_t length = 0;
    if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
      // 16 is the length of "Content-Length: ". Without that header the length stays 0 and the
      // head alone is returned.
      length = std::stoul(head.substr(at + 16));
    }
    return head + read_bytes(length);
  }

  std::string read_until_close() override {
    std::string out;
    const auto until = SteadyClock::now() + read_limit;
    while (wait_readable(until)) {
      char buf[4096];
      const ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a vanished client an error result here; otherwise SIGPIPE could end the
      // test process. send may take just part of the bytes, hence the loop.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  bool stopping() const override { return stop_.load(); }

 private:
  // True also when the client hung up; the recv that follows then returns 0 or an error and ends
  // the read.
  bool wait_readable(SteadyClock::time_point until) const {
    while (!stop_.load()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      // Short slices, so that a stopping peer is noticed.
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 50))) > 0) return true;
    }
    return false;
  }

  int fd_;
  const std::atomic<bool>& stop_;
};

}  // namespace

struct TcpPeer::Impl {
  Script script;
  Fd listener;
  std::uint16_t port = 0;
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> served{0};
  std::thread thread;

  void run() {
    while (!stop.load()) {
      pollfd p{listener.get(), POLLIN, 0};
      // The timeout brings the loop back to the stop flag when no client comes.
      if (::poll(&p, 1, 50) <= 0) continue;
      Fd client(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) continue;
      Connection connection(client.get(), stop);
      script(connection);
      // Counted before `client` closes the socket at the end of this round, so a waiter may see
      // the count just before the client sees the close.
      ++served;
    }
  }
};

TcpPeer::TcpPeer(Script script, std::string address) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  // A failed bind throws here, before there is a thread to join.
  impl_->listener = listen_on(address, impl_->port);
  impl_->thread = std::thread([this] { impl_->run(); });
}

TcpPeer::~TcpPeer() {
  impl_->stop.store(true);
  // Connections still queued are not served, but a running script is waited for; a long one has to
  // check stopping().
  impl_->thread.join();
}

std::uint16_t TcpPeer::port() const { return impl_->port; }
std::size_t TcpPeer::served() const { return impl_->served.load(); }
bool TcpPeer::wait_served(std::size_t n) const {
  return wait_until([&] { return served() >= n; }, std::chrono::seconds(20));
}

// The returned listener is a temporary and closes at once, which frees the port. Nothing reserves
// it afterwards.
std::uint16_t unused_port(const std::string& address) {
  std::uint16_t port = 0;
  (void)listen_on(address, port);
  return port;
}

}  // namespace kr::testing
