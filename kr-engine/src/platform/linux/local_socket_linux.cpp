/*
 * Stream sockets between processes of one user, each named by a file in a directory that only its
 * owner may enter. listen_local and connect_local set up the two ends, and both sides compare the
 * peer's uid with their own before a connection is handed out. Connections end up non-blocking:
 * reads and writes try the system call first and wait in poll_until only when it would block,
 * which is how a deadline can end them. Waits that another thread must be able to break also poll
 * a Waker's descriptor. Errors come back as Result values, not exceptions.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <system_error>

#include "kr/core/store/data_dirs.hpp"
#include "kr/engine/platform/local_socket.hpp"

namespace kr::engine::platform {

namespace fs = std::filesystem;
using kr::core::Error;
using kr::core::Result;

namespace {

// The default argument is evaluated at the call, so errno is read before the caller's descriptors
// are closed on return. Pass a saved value when another system call comes in between.
std::unexpected<Error> fail_errno(int err = errno) {
  return kr::core::fail(std::error_code(err, std::system_category()));
}

std::unexpected<Error> fail_timed_out() {
  return kr::core::fail(std::make_error_code(std::errc::timed_out));
}

class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  // The source is left at -1, so a descriptor has one owner and is closed once.
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Milliseconds poll() may wait before `deadline`; -1 for no deadline.
int poll_timeout(Deadline deadline) {
  if (deadline == Deadline::max()) return -1;
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  // Rounded up: 0.3 ms left becomes 1, where truncation would give 0 and poll_until would spin
  // until the deadline.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // A wait beyond INT_MAX ms (about 24.8 days) is clipped; poll_until then sees that the deadline
  // has not passed and polls again.
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool passed(Deadline deadline) {
  return deadline != Deadline::max() && std::chrono::steady_clock::now() >= deadline;
}

// Polls until one of `fds` is ready or `deadline` passes; false on time-out.
Result<bool> poll_until(pollfd* fds, nfds_t count, Deadline deadline) {
  for (;;) {
    const int r = ::poll(fds, count, poll_timeout(deadline));
    if (r > 0) return true;
    if (r == 0) {
      if (passed(deadline)) return false;
      continue;  // poll's millisecond rounding woke us a little early
    }
    // After a signal the time-out is worked out afresh from the deadline, so interruptions do not
    // lengthen the wait.
    if (errno != EINTR) return fail_errno();
  }
}

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // The terminating zero must fit too: with Linux's 108-byte sun_path the longest path is 107
  // bytes. An empty path gets the same error, since a leading zero byte would mean an abstract
  // name and not a file.
  if (s.empty() || s.size() >= sizeof addr.sun_path) {
    return kr::core::fail(std::make_error_code(std::errc::filename_too_long));
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// The peer of a connected socket must run as this process's user.
Result<void> check_peer_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel recorded these credentials itself; the peer does not send them.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return fail_errno();
  const uid_t own = ::geteuid();
  if (cred.uid != own) {
    return std::unexpected(Error(fmt::format("peer uid {} is not this user (uid {})", cred.uid, own),
                                 std::make_error_code(std::errc::permission_denied)));
  }
  return {};
}

class SocketConnection final : public Connection {
 public:
  explicit SocketConnection(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) override {
    for (;;) {
      // Tried before any wait, so bytes already queued are returned even when the deadline has
      // passed. A result of 0 means the peer has ended its stream.
      const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      // A broken connection reads as the end of the stream, not as an error.
      if (errno == ECONNRESET || errno == EPIPE) return 0;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_errno();
      pollfd p{fd_.get(), POLLIN, 0};
      auto ready = poll_until(&p, 1, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return fail_timed_out();
    }
  }

  Result<void> write_all(std::string_view data, Deadline deadline) override {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE; SIGPIPE would by default end the
      // process.
      const ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        // send may take only part of the data; the rest goes in the next round. After a time-out
        // or error some bytes may already have been sent, and the caller is not told how many.
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_errno();
      pollfd p{fd_.get(), POLLOUT, 0};
      auto ready = poll_until(&p, 1, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return fail_timed_out();
    }
    return {};
  }

  Wait wait_peer_gone(const Waker& interrupt, Deadline deadline) override {
    // No event is asked for on the socket: poll reports POLLHUP (both halves
    // shut: the peer closed) by itself, while unread data or a peer that
    // only shut its sending half must not wake us.
    pollfd p[2] = {{fd_.get(), 0, 0}, {interrupt.native_handle(), POLLIN, 0}};
    auto ready = poll_until(p, 2, deadline);
    if (!ready) return Wait::peer_gone;  // the socket itself failed
    if (!*ready) return Wait::timed_out;
    // When both descriptors are ready at once, the interrupt wins.
    if (p[1].revents & POLLIN) return Wait::interrupted;
    return Wait::peer_gone;
  }

  bool peer_gone() override {
    pollfd p{fd_.get(), 0, 0};
    int r;
    while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    // With no events requested, a positive result can only be a hang-up or error on the socket. A
    // poll that itself fails (-1) counts as gone too.
    return r != 0;
  }

  // Shuts both directions but keeps the descriptor open: a thread waiting in poll on it wakes up,
  // and the number cannot be reused under that thread.
  void cut() override { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  UniqueFd fd_;
};

class SocketListener final : public Listener {
 public:
  // Device and inode identify the socket file this listener bound, so the destructor can tell it
  // from one that has since taken the same path.
  SocketListener(UniqueFd fd, fs::path path, dev_t dev, ino_t ino)
      : fd_(std::move(fd)), path_(std::move(path)), dev_(dev), ino_(ino) {}

  ~SocketListener() override {
    fd_.reset();
    // Remove the name only while it is still ours.
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlink(path_.c_str());
    }
  }

  Result<std::unique_ptr<Connection>> accept(const Waker& stop) override {
    for (;;) {
      pollfd p[2] = {{fd_.get(), POLLIN, 0}, {stop.native_handle(), POLLIN, 0}};
      auto ready = poll_until(p, 2, Deadline::max());
      if (!ready) return std::unexpected(ready.error());
      // A null connection without an error means stop was asked for; it is tested first, so it
      // also wins over a waiting client.
      if (p[1].revents & POLLIN) return nullptr;
      UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.get() < 0) {
        // The client may have gone between poll and accept4. The listening socket is non-blocking,
        // so this gives an error to retry on and not a wait that `stop` could not break.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        return fail_errno();
      }
      // A peer of another user is disconnected and reported as an error; the listener stays open.
      if (auto ok = check_peer_user(client.get()); !ok) return std::unexpected(ok.error());
      return std::make_unique<SocketConnection>(std::move(client));
    }
  }

 private:
  UniqueFd fd_;
  fs::path path_;
  dev_t dev_;
  ino_t ino_;
};

}  // namespace

fs::path engine_runtime_dir() {
  // XDG: a relative XDG_RUNTIME_DIR is invalid and must be ignored.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    return fs::path(run) / "korvendal";
  }
  return kr::core::data_dir() / "run";
}

fs::path engine_socket_path() { return engine_runtime_dir() / "korvendal-engine.sock"; }

Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  // Missing parents get the default permissions; only the last folder is made private.
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return kr::core::fail(ec);
  // An existing entry is accepted here and judged by the checks below.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail_errno();
  // Check the folder through a descriptor so that what is checked is what
  // gets narrowed; O_NOFOLLOW refuses a link put in its place.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return fail_errno();
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return fail_errno();
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(Error(fmt::format("{} belongs to another user (uid {})", dir.string(), st.st_uid),
                                 std::make_error_code(std::errc::permission_denied)));
  }
  // Narrows a folder that was there before, such as one with 0755, and restores owner bits that
  // the umask took from mkdir.
  if ((st.st_mode & 0777) != 0700 && ::fchmod(fd.get(), 0700) != 0) return fail_errno();
  return {};
}

Result<std::unique_ptr<Listener>> listen_local(const ListenOptions& options) {
  auto addr = socket_address(options.path);
  if (!addr) return std::unexpected(addr.error());
  // Done before bind, so the socket file is already shielded by its folder in the moment before
  // its own chmod.
  if (auto ok = ensure_private_dir(options.path.parent_path()); !ok) return std::unexpected(ok.error());
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return fail_errno();
  const auto* sa = reinterpret_cast<const sockaddr*>(&*addr);
  if (::bind(fd.get(), sa, sizeof *addr) != 0) {
    // remove_stale replaces the socket file without asking whether a process still listens on it;
    // the caller must know that the old one is dead.
    if (errno != EADDRINUSE || !options.remove_stale) return fail_errno();
    struct stat st{};
    if (::lstat(options.path.c_str(), &st) != 0) return fail_errno();
    // Anything but a socket is left in place. The code is named because errno may have changed
    // since bind.
    if (!S_ISSOCK(st.st_mode)) return fail_errno(EADDRINUSE);
    if (::unlink(options.path.c_str()) != 0) return fail_errno();
    if (::bind(fd.get(), sa, sizeof *addr) != 0) return fail_errno();
  }
  struct stat st{};
  // Clients are refused until listen, so the mode is set and the inode noted before the first can
  // connect.
  if (::chmod(options.path.c_str(), 0600) != 0 || ::lstat(options.path.c_str(), &st) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    // Saved first, as unlink may overwrite errno.
    const int err = errno;
    ::unlink(options.path.c_str());
    return fail_errno(err);
  }
  return std::make_unique<SocketListener>(std::move(fd), options.path, st.st_dev, st.st_ino);
}

Result<std::unique_ptr<Connection>> connect_local(const fs::path& path, Deadline deadline) {
  auto addr = socket_address(path);
  if (!addr) return std::unexpected(addr.error());
  // Blocking for now, unlike the listener's socket, so that connect can wait for room in the
  // queue.
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail_errno();
  if (deadline != Deadline::max()) {
    // A full accept queue makes connect wait; the send time-out bounds it.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // A zero timeval would mean no time-out at all, so spent time must return here.
    if (left.count() <= 0) return fail_timed_out();
    timeval tv{};
    // 2,500,000 µs left becomes 2 s and 500,000 µs.
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return fail_errno();
  }
  const auto* sa = reinterpret_cast<const sockaddr*>(&*addr);
  while (::connect(fd.get(), sa, sizeof *addr) != 0) {
    if (errno == EINTR && !passed(deadline)) continue;
    // EAGAIN is how connect on a Unix socket reports that the send time-out ran out.
    if (errno == EAGAIN || errno == EINTR) return fail_timed_out();
    return fail_errno();
  }
  if (auto ok = check_peer_user(fd.get()); !ok) return std::unexpected(ok.error());
  // SocketConnection relies on EAGAIN to reach its own deadline handling, so the socket turns
  // non-blocking before it is handed over.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail_errno();
  return std::make_unique<SocketConnection>(std::move(fd));
}

}  // namespace kr::engine::platform
