#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/engine/platform/waker.hpp"

// The control channel's transport: a local stream socket that only the
// engine's own user can reach. Both ends check the peer's user and refuse any
// other; every wait has a deadline (Deadline::max() waits without one).
namespace kr::engine::platform {

using Deadline = std::chrono::steady_clock::time_point;

// One connection whose peer runs as this process's user. Reads and writes
// are bounded by a deadline; a deadline that passes fails with
// std::errc::timed_out.
class Connection {
 public:
  virtual ~Connection() = default;

  // Reads what has arrived, at most `buffer.size()` bytes, waiting for some
  // until `deadline`. 0 means end of stream; a reset or broken connection
  // counts as end of stream too.
  virtual kr::core::Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) = 0;

  // Writes all of `data`.
  virtual kr::core::Result<void> write_all(std::string_view data, Deadline deadline) = 0;

  enum class Wait { peer_gone, interrupted, timed_out };
  // Waits until the peer has closed the connection, `interrupt` is raised
  // (left raised), or `deadline` passes. A peer that only ended its sending
  // half is still there; data it sends meanwhile is left unread.
  virtual Wait wait_peer_gone(const Waker& interrupt, Deadline deadline) = 0;

  // True when the peer has closed the connection already (does not wait).
  virtual bool peer_gone() = 0;

  // Ends the connection from another thread: a read waiting now or later
  // sees end of stream. The connection object stays valid.
  virtual void cut() = 0;
};

// The server's end. Refused peers (another user) come back from accept() as
// an error with code std::errc::permission_denied; the connection is closed.
class Listener {
 public:
  virtual ~Listener() = default;

  // Waits for the next client; null once `stop` is raised (left raised).
  // The listening socket closes, and its name goes, with the listener.
  virtual kr::core::Result<std::unique_ptr<Connection>> accept(const Waker& stop) = 0;
};

struct ListenOptions {
  std::filesystem::path path;
  // Set only by the holder of the engine's single-instance lock: a socket
  // file left at `path` by an engine that died is then removed before
  // binding. Without it an existing file means another engine owns the name,
  // and listening fails.
  bool remove_stale = false;
};

// The folder of the engine's socket (and of its single-instance lock):
// `$XDG_RUNTIME_DIR/korvendal`, or `run` in the data folder when no runtime
// folder is set. Creates nothing.
std::filesystem::path engine_runtime_dir();

// `korvendal-engine.sock` in engine_runtime_dir().
std::filesystem::path engine_socket_path();

// Creates `dir` (and missing parents) for this user alone: mode 0700, owned
// by this user, a real folder and not a link. An existing folder of this user
// with wider rights is narrowed; one of another user is an error.
kr::core::Result<void> ensure_private_dir(const std::filesystem::path& dir);

// Binds and listens at `options.path` (socket mode 0600) after making its
// folder private with ensure_private_dir. The socket file is removed again
// when the listener is destroyed, unless another has replaced it.
kr::core::Result<std::unique_ptr<Listener>> listen_local(const ListenOptions& options);

// Connects to the socket at `path`, waiting at most until `deadline` when the
// server's queue is full, and checks that the server runs as this user.
kr::core::Result<std::unique_ptr<Connection>> connect_local(const std::filesystem::path& path,
                                                            Deadline deadline);

}  // namespace kr::engine::platform
