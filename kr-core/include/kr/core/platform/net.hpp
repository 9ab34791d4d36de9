#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

// TCP and UDP over the network: the client side that connects to a service
// (the lighting senders), the server side that listens and accepts (the LAN
// share), and a UDP probe that learns which local address the system would
// send from. Every object owns its socket and closes it on destruction; no
// socket is inherited by a program this process starts. Errors carry the
// system's error text.
namespace kr::core::platform {

// The same clock and type as local_socket.hpp's deadlines.
using Deadline = std::chrono::steady_clock::time_point;

// One connected TCP stream, made by connect_tcp or accepted by a TcpListener.
// Each wait of a read or a write is bounded by the stream's time-outs; a wait
// that runs out fails with std::errc::timed_out.
class TcpStream {
 public:
  virtual ~TcpStream() = default;

  // How long one read, and one write, may wait for the peer. A stream from
  // connect_tcp starts with its connect time-out for both, an accepted one
  // waits without limit until this is called.
  virtual Result<void> set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) = 0;

  // At most `buffer.size()` bytes of what has arrived, waiting for some no
  // longer than the read time-out and never past `deadline` (Deadline::max()
  // for none); 0 once the peer has closed. A failed read is an error.
  virtual Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) = 0;

  // Writes every byte; a peer that has gone is an error, never a signal.
  virtual Result<void> write_all(std::string_view data) = 0;

  // Ends our sending half: the peer reads the end of the stream after all
  // that was written, while what it sends back still arrives.
  virtual Result<void> shutdown_write() = 0;
};

// Why no connection was made: the resolver failed, it found no address, or
// no address it found took the connection (the text of the last attempt).
struct ConnectFailure {
  enum class Stage : std::uint8_t { resolve, no_address, connect };
  Stage stage = Stage::connect;
  std::string system_text;
};

// Resolves host and port with the system resolver (IPv4 and IPv6; a literal
// in brackets is taken without them) and tries each address in turn until
// one connects, the resolver and all of them within `timeout`. The stream's
// read and write time-outs are `timeout` too.
std::expected<std::unique_ptr<TcpStream>, ConnectFailure> connect_tcp(std::string_view host, std::uint16_t port,
                                                                      std::chrono::milliseconds timeout);

// A listening TCP socket.
class TcpListener {
 public:
  virtual ~TcpListener() = default;

  virtual Result<void> set_non_blocking() = 0;
  virtual Result<std::uint16_t> port() = 0;
  // The next waiting connection, waiting at most `wait` for one; null when
  // none came. A connection that went away before it was taken counts as
  // none.
  virtual Result<std::unique_ptr<TcpStream>> accept(std::chrono::milliseconds wait) = 0;
};

// Listens on `ipv4` (dotted form) at a port the system picks.
Result<std::unique_ptr<TcpListener>> listen_tcp(std::string_view ipv4, int backlog);

// A UDP socket bound to every IPv4 interface at a port the system picks,
// used only to learn which local address the system would send from:
// connecting it sends nothing.
class UdpProbe {
 public:
  virtual ~UdpProbe() = default;

  virtual Result<void> connect(std::string_view ipv4, std::uint16_t port) = 0;

  struct LocalAddress {
    bool ipv4 = false;
    std::string text;  // dotted form for IPv4
  };
  virtual Result<LocalAddress> local_address() = 0;
};

Result<std::unique_ptr<UdpProbe>> open_udp_probe();

}  // namespace kr::core::platform
