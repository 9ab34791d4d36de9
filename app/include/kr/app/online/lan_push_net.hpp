#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

// The sockets the LAN share needs, behind an interface of its own so that the
// server's rules (what to read, what to answer, when to close) stay portable
// and can be driven by fakes. Every object owns its socket and closes it on
// destruction. Errors carry the system's error text.
namespace kr::app::lan_net {

// One accepted TCP connection.
class TcpConnection {
 public:
  virtual ~TcpConnection() = default;

  // Blocking reads and writes give up after these times.
  virtual kr::core::Result<void> set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) = 0;
  // At most `buffer.size()` bytes of what has arrived, waiting for some;
  // 0 at the end of the stream. A read time-out is an error.
  virtual kr::core::Result<std::size_t> read_some(std::span<char> buffer) = 0;
  // Writes all of `data`; a peer that has gone is an error, never a signal.
  virtual kr::core::Result<void> write_all(std::string_view data) = 0;
  // Ends our sending half; the peer reads the end of the stream after all
  // that was written.
  virtual void shutdown_write() = 0;
};

// A listening TCP socket.
class TcpListener {
 public:
  virtual ~TcpListener() = default;

  virtual kr::core::Result<void> set_non_blocking() = 0;
  virtual kr::core::Result<std::uint16_t> port() = 0;
  // The next waiting connection, waiting at most `wait` for one; null when
  // none came. A connection that went away before it was taken counts as
  // none. The connection itself blocks.
  virtual kr::core::Result<std::unique_ptr<TcpConnection>> accept(std::chrono::milliseconds wait) = 0;
};

// Listens on `ipv4` (dotted form) at a port the system picks.
kr::core::Result<std::unique_ptr<TcpListener>> listen_tcp(std::string_view ipv4, int backlog);

// A UDP socket bound to every IPv4 interface at a port the system picks,
// used only to learn which local address the system would send from:
// connecting it sends nothing.
class UdpProbe {
 public:
  virtual ~UdpProbe() = default;

  virtual kr::core::Result<void> connect(std::string_view ipv4, std::uint16_t port) = 0;

  struct LocalAddress {
    bool ipv4 = false;
    std::string text;  // dotted form for IPv4
  };
  virtual kr::core::Result<LocalAddress> local_address() = 0;
};

kr::core::Result<std::unique_ptr<UdpProbe>> open_udp_probe();

}  // namespace kr::app::lan_net
