#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/waker.hpp"

// A local stream socket that only this process's user can reach: the
// engine's control channel and the UI's single-instance hand-over. Both ends
// check the peer's user and refuse any other; every wait has a deadline
// (Deadline::max() waits without one).
namespace kr::core::platform {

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
  virtual Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) = 0;

  // Writes all of `data`.
  virtual Result<void> write_all(std::string_view data, Deadline deadline) = 0;

  // Ends this side's sending half: the peer reads end of stream, while what
  // it sends back still arrives.
  virtual Result<void> end_sending() = 0;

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
//
// When this process or the system has no descriptor left, accepting fails
// with std::errc::too_many_files_open (or ..._in_system; see
// is_out_of_descriptors) and the client stays queued for a later accept.
// Before that error is returned the listener gives up one descriptor it
// keeps in reserve, so that the caller can still write a log line about it;
// it takes the reserve back at the next accept.
class Listener {
 public:
  virtual ~Listener() = default;

  // Waits for the next client; null once `stop` is raised (left raised).
  // The listening socket closes, and its name goes, with the listener.
  virtual Result<std::unique_ptr<Connection>> accept(const Waker& stop) = 0;

  // The client waiting now, without waiting; null when none is. For event
  // loops that watch native_handle() themselves.
  virtual Result<std::unique_ptr<Connection>> try_accept() = 0;

  // The handle to poll for readability: readable while a client waits.
  virtual int native_handle() const noexcept = 0;
};

inline bool is_out_of_descriptors(const Error& error) {
  return error.code == std::errc::too_many_files_open || error.code == std::errc::too_many_files_open_in_system;
}

struct ListenOptions {
  std::filesystem::path path;
  // Set only by the holder of the single-instance lock that guards the name:
  // a socket left at `path` by a holder that died is then removed before
  // binding. Without it an existing file means another process owns the
  // name, and listening fails. Anything but a socket is never removed.
  bool remove_stale = false;
};

// Binds and listens at `options.path` (socket mode 0600). Its folder is
// opened as a PrivateFolder (made for this user alone, a link refused) and
// the socket is bound and checked through that folder's descriptor, never
// through a link put in the folder's place. The socket file is removed again
// when the listener is destroyed, unless another has replaced it.
Result<std::unique_ptr<Listener>> listen_local(const ListenOptions& options);

// Connects to the socket at `path`, waiting at most until `deadline` when the
// server's queue is full, and checks that the server runs as this user.
Result<std::unique_ptr<Connection>> connect_local(const std::filesystem::path& path, Deadline deadline);

}  // namespace kr::core::platform
