/*
 * Listens on and connects to Unix stream sockets that only processes of the same user may talk
 * over. A listener is bound inside a private folder and hands out connections; both ends check the
 * peer's uid before a connection object exists. Connections and the listener are non-blocking, so
 * each operation tries the system call first and falls back to poll with a deadline. The listener
 * keeps its folder open and remembers the identity of its socket file, which it needs to clean up
 * the name at the end.
 */
#include "kr/core/platform/local_socket.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "kr/core/platform/linux/fd.hpp"
#include "kr/core/platform/private_folder.hpp"
#include "platform/linux/poll_until.hpp"

namespace kr::core::platform {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> fail_timed_out() { return fail(std::make_error_code(std::errc::timed_out)); }

Result<sockaddr_un> socket_address(const std::string& s) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating null must fit too: with Linux's 108-byte sun_path, 107 characters is the
  // longest path. An empty path is refused with the same error, as a leading null byte would
  // select a different kind of address.
  if (s.empty() || s.size() >= sizeof addr.sun_path) {
    return fail(std::make_error_code(std::errc::filename_too_long));
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

// The peer of a connected socket must run as this process's user.
Result<void> check_peer_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // The kernel recorded these credentials when the connection was made (for a client, those of the
  // listening side), so the peer cannot choose what is reported here.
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
  explicit SocketConnection(File fd) : fd_(std::move(fd)) {}

  // Receives before it waits, so bytes already queued are returned even when the deadline has
  // passed. Zero means the end of the stream, and a reset by the peer is reported the same way.
  Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) override {
    for (;;) {
      const ssize_t n = ::recv(fd(), buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == ECONNRESET || errno == EPIPE) return 0;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_errno();
      pollfd p{fd(), POLLIN, 0};
      auto ready = poll_until(&p, 1, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return fail_timed_out();
    }
  }

  // The deadline covers the whole write, not each piece. If send takes 4 of 10 bytes, the loop
  // goes on with the last 6; on an error, part of the data may already have gone out.
  Result<void> write_all(std::string_view data, Deadline deadline) override {
    while (!data.empty()) {
      // Without MSG_NOSIGNAL, writing to a closed peer would raise SIGPIPE, which by default ends
      // the process; this way it is an EPIPE error.
      const ssize_t n = ::send(fd(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return fail_errno();
      pollfd p{fd(), POLLOUT, 0};
      auto ready = poll_until(&p, 1, deadline);
      if (!ready) return std::unexpected(ready.error());
      if (!*ready) return fail_timed_out();
    }
    return {};
  }

  // Closes one direction only: the peer reads to end of file, while its answer can still be
  // received here.
  Result<void> end_sending() override {
    if (::shutdown(fd(), SHUT_WR) != 0) return fail_errno();
    return {};
  }

  Wait wait_peer_gone(const Waker& interrupt, Deadline deadline) override {
    // No event is asked for on the socket: poll reports POLLHUP (both halves
    // shut: the peer closed) by itself, while unread data or a peer that
    // only shut its sending half must not wake us.
    pollfd p[2] = {{fd(), 0, 0}, {interrupt.native_handle(), POLLIN, 0}};
    auto ready = poll_until(p, 2, deadline);
    if (!ready) return Wait::peer_gone;  // the socket itself failed
    if (!*ready) return Wait::timed_out;
    // An interrupt wins when both descriptors are ready at once.
    if (p[1].revents & POLLIN) return Wait::interrupted;
    return Wait::peer_gone;
  }

  bool peer_gone() override {
    pollfd p{fd(), 0, 0};
    int r;
    while ((r = ::poll(&p, 1, 0)) < 0 && errno == EINTR) {
    }
    // With a zero time-out poll returns at once: 0 means the peer is still there, 1 that it hung
    // up, and a failing poll (-1) also counts as gone.
    return r != 0;
  }

  // Shuts down without closing, so the descriptor number cannot be reused while another call still
  // waits on it; that wait ends by itself.
  void cut() override { ::shutdown(fd(), SHUT_RDWR); }

 private:
  int fd() const { return fd_of(fd_); }
  File fd_;
};

// A spare descriptor, closed when accepting runs out of them.
File open_reserve() { return File(::open("/dev/null", O_RDONLY | O_CLOEXEC)); }

class SocketListener final : public Listener {
 public:
  SocketListener(File fd, PrivateFolder folder, std::string name, dev_t dev, ino_t ino)
      : fd_(std::move(fd)),
        folder_(std::move(folder)),
        name_(std::move(name)),
        dev_(dev),
        ino_(ino),
        reserve_(open_reserve()) {}

  ~SocketListener() override {
    fd_ = File();
    // Remove the name only while it is still ours.
    struct stat st {};
    const int dir = fd_of(folder_.handle());
    // Another listener may have replaced the name with a socket of its own since; device and inode
    // tell the two apart.
    if (::fstatat(dir, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == dev_ && st.st_ino == ino_) {
      ::unlinkat(dir, name_.c_str(), 0);
    }
  }

  // Waits without a deadline. A null connection with no error means that `stop` was signalled, and
  // that is looked at before any queued client.
  Result<std::unique_ptr<Connection>> accept(const Waker& stop) override {
    for (;;) {
      keep_reserve();
      pollfd p[2] = {{native_handle(), POLLIN, 0}, {stop.native_handle(), POLLIN, 0}};
      auto ready = poll_until(p, 2, Deadline::max());
      if (!ready) return std::unexpected(ready.error());
      if (p[1].revents & POLLIN) return nullptr;
      auto client = take_waiting();
      // Returns errors and real clients; a null client left before it was taken, so the wait
      // starts again. A peer of another user ends this call with permission_denied, but the
      // listener can still be used.
      if (!client || *client) return client;
    }
  }

  Result<std::unique_ptr<Connection>> try_accept() override {
    keep_reserve();
    return take_waiting();
  }

  int native_handle() const noexcept override { return fd_of(fd_); }

 private:
  void keep_reserve() {
    if (!reserve_.is_open()) reserve_ = open_reserve();
  }

  // The next queued client; null when none is (or it left before we took it).
  Result<std::unique_ptr<Connection>> take_waiting() {
    // Linux does not pass the listener's non-blocking flag on to accepted sockets, so it is asked
    // for again.
    File client(::accept4(native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.is_open()) {
      // Saved at once, since closing the reserve below may change errno.
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) return nullptr;
      if (err == EMFILE || err == ENFILE) reserve_ = File();  // room for the caller's log line
      return fail_errno(err);
    }
    if (auto ok = check_peer_user(fd_of(client)); !ok) return std::unexpected(ok.error());
    return std::make_unique<SocketConnection>(std::move(client));
  }

  File fd_;
  // Must stay open as long as the listener: the destructor looks up and removes the name through
  // its descriptor.
  PrivateFolder folder_;
  std::string name_;
  dev_t dev_;
  ino_t ino_;
  File reserve_;
};

}  // namespace

Result<std::unique_ptr<Listener>> listen_local(const ListenOptions& options) {
  const std::string name = options.path.filename().string();
  // A path that ends in a slash has an empty file name and is refused here.
  if (name.empty() || name == "." || name == "..") return fail(std::make_error_code(std::errc::invalid_argument));
  auto folder = PrivateFolder::open(options.path.parent_path());
  if (!folder) return std::unexpected(folder.error());
  const int dir = fd_of(folder->handle());
  // Bound through the checked folder's descriptor: whatever is put in place
  // of the folder's path from now on, the socket goes where we looked. The
  // short path also keeps a long folder within the address's size.
  auto addr = socket_address(fmt::format("/proc/self/fd/{}/{}", dir, name));
  if (!addr) return std::unexpected(addr.error());
  File fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.is_open()) return fail_errno();
  const auto* sa = reinterpret_cast<const sockaddr*>(&*addr);
  if (::bind(fd_of(fd), sa, sizeof *addr) != 0) {
    // A socket file outlives the process that bound it, so a leftover name blocks bind. It is
    // removed only if the caller asked for that; nothing here tests whether someone still listens
    // on it.
    if (errno != EADDRINUSE || !options.remove_stale) return fail_errno();
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail_errno();
    // Only a socket is ever removed; a regular file or a link of that name stays, and the caller
    // gets EADDRINUSE.
    if (!S_ISSOCK(st.st_mode)) return fail_errno(EADDRINUSE);
    if (::unlinkat(dir, name.c_str(), 0) != 0) return fail_errno();
    if (::bind(fd_of(fd), sa, sizeof *addr) != 0) return fail_errno();
  }
  struct stat st {};
  // The mode is set before listen because connecting is refused until then, so no client gets in
  // under the wider mode that bind left. The stat records the identity which the destructor
  // compares.
  if (::fchmodat(dir, name.c_str(), 0600, 0) != 0 || ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::listen(fd_of(fd), SOMAXCONN) != 0) {
    const int err = errno;
    ::unlinkat(dir, name.c_str(), 0);
    return fail_errno(err);
  }
  return std::make_unique<SocketListener>(std::move(fd), std::move(*folder), name, st.st_dev, st.st_ino);
}

// The socket blocks during connect, so that a full queue is waited out, and becomes non-blocking
// only afterwards.
Result<std::unique_ptr<Connection>> connect_local(const fs::path& path, Deadline deadline) {
  auto addr = socket_address(path.native());
  if (!addr) return std::unexpected(addr.error());
  File fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.is_open()) return fail_errno();
  if (deadline != Deadline::max()) {
    // A full accept queue makes connect wait; the send time-out bounds it.
    const auto left = std::chrono::ceil<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    // A zero timeval would mean no time-out at all, so a deadline already reached must end here.
    // With 1.5 s left, the fields below become 1 and 500000.
    if (left.count() <= 0) return fail_timed_out();
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    if (::setsockopt(fd_of(fd), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return fail_errno();
  }
  const auto* sa = reinterpret_cast<const sockaddr*>(&*addr);
  while (::connect(fd_of(fd), sa, sizeof *addr) != 0) {
    if (errno == EINTR && !deadline_passed(deadline)) continue;
    // EAGAIN is how connect reports that the send time-out ran out.
    if (errno == EAGAIN || errno == EINTR) return fail_timed_out();
    return fail_errno();
  }
  if (auto ok = check_peer_user(fd_of(fd)); !ok) return std::unexpected(ok.error());
  const int flags = ::fcntl(fd_of(fd), F_GETFL);
  // SocketConnection needs this: a blocking recv or send would never reach its poll and so would
  // ignore the deadline.
  if (flags < 0 || ::fcntl(fd_of(fd), F_SETFL, flags | O_NONBLOCK) != 0) return fail_errno();
  return std::make_unique<SocketConnection>(std::move(fd));
}

}  // namespace kr::core::platform
