// The UI's single-instance guard: an flock on a lock file in the user's
// private runtime folder, and beside it a socket on which the holder hears
// later starts. A later start that cannot take the lock hands its working
// folder and arguments over that socket and ends.
#include "kr/app/platform/single_instance.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "kr/core/store/data_dirs.hpp"

namespace kr::app {

namespace {

namespace fs = std::filesystem;
using kr::core::Result;

constexpr std::string_view magic{"KRSI1\0", 6};
constexpr std::size_t max_message = 64 * 1024;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::unexpected<kr::core::Error> fail_errno(const char* what) {
  const int e = errno;
  return std::unexpected(kr::core::Error(std::string(what) + ": " + std::strerror(e),
                                         std::error_code(e, std::generic_category())));
}

fs::path runtime_dir() {
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
    return fs::path(run) / "korvendal";
  }
  return kr::core::data_dir() / "run";
}

Result<void> ensure_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return kr::core::fail(ec);
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.fd < 0) return fail_errno("runtime folder");
  struct stat st{};
  if (::fstat(fd.fd, &st) != 0) return fail_errno("runtime folder");
  if (st.st_uid != ::geteuid()) return kr::core::fail(dir.string() + " belongs to another user");
  if ((st.st_mode & 0777) != 0700 && ::fchmod(fd.fd, 0700) != 0) return fail_errno("runtime folder");
  return {};
}

bool fill_address(sockaddr_un& addr, const fs::path& path) {
  addr = {};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  return true;
}

bool peer_is_me(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

void set_timeouts(int fd, int ms) {
  timeval tv{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads until the peer closes its end; false on error, time-out or overflow.
bool read_all(int fd, std::string& out) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > max_message) return false;
  }
}

// One later start, told to the holder: magic, working folder, then each
// argument, every field ended by a NUL byte.
bool hand_over(const fs::path& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
  sockaddr_un addr;
  if (!fill_address(addr, socket_path)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.fd < 0 || ::connect(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  if (!peer_is_me(fd.fd)) return false;
  set_timeouts(fd.fd, 3000);
  std::string message(magic);
  message.append(cwd).push_back('\0');
  for (const std::string& a : args) message.append(a).push_back('\0');
  if (!write_all(fd.fd, message)) return false;
  ::shutdown(fd.fd, SHUT_WR);
  std::string answer;
  return read_all(fd.fd, answer) && answer == "ok";
}

class SocketSingleInstance final : public SingleInstance {
 public:
  ~SocketSingleInstance() override {
    if (watch_ != 0) g_source_remove(watch_);
    if (listener_.fd >= 0) ::unlink(socket_path_.c_str());
  }

  Result<bool> acquire(std::string_view app_id, const std::vector<std::string>& args, const std::string& cwd,
                       OnSecondStart on_second_start) override {
    const fs::path dir = runtime_dir();
    if (auto ok = ensure_private_dir(dir); !ok) return std::unexpected(ok.error());
    const std::string name(app_id);
    const fs::path lock_path = dir / (name + ".ui.lock");
    socket_path_ = dir / (name + ".ui.sock");
    // The holder may be between taking the lock and listening, or ending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
      if (lock.fd < 0) return fail_errno("single-instance lock");
      if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0) {
        lock_ = std::move(lock);
        on_second_start_ = std::move(on_second_start);
        if (auto ok = listen(); !ok) return std::unexpected(ok.error());
        return true;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return fail_errno("single-instance lock");
      if (hand_over(socket_path_, args, cwd)) return false;
      if (std::chrono::steady_clock::now() > deadline) {
        return kr::core::fail("the running instance does not answer");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  Result<void> listen() {
    sockaddr_un addr;
    if (!fill_address(addr, socket_path_)) return kr::core::fail("socket path too long");
    ::unlink(socket_path_.c_str());  // left by a holder that died; the lock is ours now
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.fd < 0) return fail_errno("single-instance socket");
    const mode_t old = ::umask(0177);
    const int bound = ::bind(fd.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0) return fail_errno("single-instance socket");
    if (::listen(fd.fd, 8) != 0) return fail_errno("single-instance socket");
    listener_ = std::move(fd);
    watch_ = g_unix_fd_add(listener_.fd, G_IO_IN, on_incoming, this);
    return {};
  }

  static gboolean on_incoming(gint, GIOCondition, gpointer self) {
    static_cast<SocketSingleInstance*>(self)->accept_one();
    return G_SOURCE_CONTINUE;
  }

  void accept_one() {
    Fd client(::accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (client.fd < 0 || !peer_is_me(client.fd)) return;
    set_timeouts(client.fd, 1000);
    std::string message;
    if (!read_all(client.fd, message) || !message.starts_with(magic)) return;
    std::vector<std::string> fields;
    std::size_t start = magic.size();
    while (start < message.size()) {
      const std::size_t end = message.find('\0', start);
      if (end == std::string::npos) return;
      fields.push_back(message.substr(start, end - start));
      start = end + 1;
    }
    if (fields.empty()) return;
    write_all(client.fd, "ok");
    client.reset();
    const std::string cwd = fields.front();
    fields.erase(fields.begin());
    if (on_second_start_) on_second_start_(fields, cwd);
  }

  Fd lock_;
  Fd listener_;
  fs::path socket_path_;
  guint watch_ = 0;
  OnSecondStart on_second_start_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance() { return std::make_unique<SocketSingleInstance>(); }

}  // namespace kr::app
