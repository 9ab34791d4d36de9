// The UI's single-instance guard: a single-instance lock in the runtime
// folder both processes share, and beside it a local socket on which the
// holder hears later starts. A later start that cannot take the lock hands
// its working folder and arguments over that socket and ends. What is left
// here is the GLib wiring: the holder's socket is watched by the UI loop.
#include "kr/app/platform/single_instance.hpp"

#include <glib-unix.h>

#include <chrono>
#include <optional>
#include <thread>

#include "kr/core/platform/local_socket.hpp"
#include "kr/core/platform/private_folder.hpp"
#include "kr/core/platform/single_instance_lock.hpp"

namespace kr::app {

namespace {

namespace fs = std::filesystem;
namespace os = kr::core::platform;
using kr::core::Result;

constexpr std::string_view magic{"KRSI1\0", 6};
constexpr std::size_t max_message = 64 * 1024;

os::Deadline in(std::chrono::milliseconds ms) { return std::chrono::steady_clock::now() + ms; }

// Reads until the peer ends its sending half; false on error, time-out or overflow.
bool read_all(os::Connection& conn, std::string& out, os::Deadline deadline) {
  char buf[4096];
  for (;;) {
    auto n = conn.read_some(buf, deadline);
    if (!n) return false;
    if (*n == 0) return true;
    out.append(buf, *n);
    if (out.size() > max_message) return false;
  }
}

// One later start, told to the holder: magic, working folder, then each
// argument, every field ended by a NUL byte.
bool hand_over(const fs::path& socket_path, const std::vector<std::string>& args, const std::string& cwd) {
  const os::Deadline deadline = in(std::chrono::seconds(3));
  auto conn = os::connect_local(socket_path, deadline);
  if (!conn) return false;
  std::string message(magic);
  message.append(cwd).push_back('\0');
  for (const std::string& a : args) message.append(a).push_back('\0');
  if (!(*conn)->write_all(message, deadline) || !(*conn)->end_sending()) return false;
  std::string answer;
  return read_all(**conn, answer, deadline) && answer == "ok";
}

class SocketSingleInstance final : public SingleInstance {
 public:
  ~SocketSingleInstance() override {
    if (watch_ != 0) g_source_remove(watch_);
  }

  Result<bool> acquire(std::string_view app_id, const std::vector<std::string>& args, const std::string& cwd,
                       OnSecondStart on_second_start) override {
    auto folder = os::open_runtime_folder();
    if (!folder) return std::unexpected(folder.error());
    const std::string name(app_id);
    const fs::path socket_path = folder->path() / (name + ".ui.sock");
    // The holder may be between taking the lock and listening, or ending.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      auto lock = os::SingleInstanceLock::try_acquire(*folder, name + ".ui.lock");
      if (!lock) return std::unexpected(lock.error());
      if (*lock) {
        lock_ = std::move(*lock);
        on_second_start_ = std::move(on_second_start);
        // A socket left by a holder that died goes: the lock is ours now.
        auto listener = os::listen_local({socket_path, true});
        if (!listener) return std::unexpected(listener.error());
        listener_ = std::move(*listener);
        watch_ = g_unix_fd_add(listener_->native_handle(), G_IO_IN, on_incoming, this);
        return true;
      }
      if (hand_over(socket_path, args, cwd)) return false;
      if (std::chrono::steady_clock::now() > deadline) {
        return kr::core::fail("the running instance does not answer");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  static gboolean on_incoming(gint, GIOCondition, gpointer self) {
    static_cast<SocketSingleInstance*>(self)->accept_one();
    return G_SOURCE_CONTINUE;
  }

  void accept_one() {
    auto client = listener_->try_accept();
    if (!client || !*client) return;  // gone already, or of another user
    const os::Deadline deadline = in(std::chrono::seconds(1));
    std::string message;
    if (!read_all(**client, message, deadline) || !message.starts_with(magic)) return;
    std::vector<std::string> fields;
    std::size_t start = magic.size();
    while (start < message.size()) {
      const std::size_t end = message.find('\0', start);
      if (end == std::string::npos) return;
      fields.push_back(message.substr(start, end - start));
      start = end + 1;
    }
    if (fields.empty()) return;
    (void)(*client)->write_all("ok", deadline);
    client->reset();
    const std::string cwd = fields.front();
    fields.erase(fields.begin());
    if (on_second_start_) on_second_start_(fields, cwd);
  }

  std::optional<os::SingleInstanceLock> lock_;
  std::unique_ptr<os::Listener> listener_;
  guint watch_ = 0;
  OnSecondStart on_second_start_;
};

}  // namespace

std::unique_ptr<SingleInstance> make_single_instance() { return std::make_unique<SocketSingleInstance>(); }

}  // namespace kr::app
