#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace kr::testing {

// One accepted connection of a TcpPeer, seen from the peer's side.
class PeerConnection {
 public:
  virtual ~PeerConnection() = default;
  // Exactly `n` bytes, or fewer when the client closed or 5 s passed.
  virtual std::string read_bytes(std::size_t n) = 0;
  // One HTTP request: the head up to the empty line and a body of its
  // Content-Length.
  virtual std::string read_http_request() = 0;
  // Everything until the client closes (at most 5 s).
  virtual std::string read_until_close() = 0;
  // False once the client has gone.
  virtual bool write(std::string_view bytes) = 0;
  // True when the peer is being stopped (long scripts end then).
  virtual bool stopping() const = 0;
};

// A TCP server on a loopback address at a port of its own, standing in for
// a lighting service: it accepts connections one after the other and runs
// `script` on each, closing the connection after it. Stops with the object.
class TcpPeer {
 public:
  using Script = std::function<void(PeerConnection&)>;
  // `address` "127.0.0.1" or "::1".
  explicit TcpPeer(Script script, std::string address = "127.0.0.1");
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  std::uint16_t port() const;
  // Connections whose script has ended.
  std::size_t served() const;
  // Waits until `n` connections were served (generous deadline).
  bool wait_served(std::size_t n) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A port on `address` on which nothing listens (bound and released).
std::uint16_t unused_port(const std::string& address = "127.0.0.1");

}  // namespace kr::testing
