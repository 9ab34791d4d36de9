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

namespace kr::engine::platform {

// Why no connection was made: the resolver failed, it found no address, or
// no address it found took the connection (the text of the last attempt).
struct ConnectFailure {
  enum class Stage : std::uint8_t { resolve, no_address, connect };
  Stage stage = Stage::connect;
  std::string system_text;
};

// One connected TCP stream, closed when it goes. Every wait is bounded by
// the time-out it was connected with.
class TcpStream {
 public:
  virtual ~TcpStream() = default;
  // Sends every byte; a wait longer than the time-out is an error.
  virtual kr::core::Result<void> write_all(std::string_view bytes) = 0;
  // At most buffer.size() bytes, 0 once the peer has closed. Waits no longer
  // than the time-out and never past `deadline`; a wait that runs out is an
  // error, as is a failed read.
  virtual kr::core::Result<std::size_t> read_some(std::span<char> buffer,
                                                  std::chrono::steady_clock::time_point deadline) = 0;
};

// Resolves host and port with the system resolver (IPv4 and IPv6; a literal
// in brackets is taken without them) and tries each address in turn until
// one connects, all of them within `timeout`.
std::expected<std::unique_ptr<TcpStream>, ConnectFailure> connect_tcp(std::string_view host, std::uint16_t port,
                                                                      std::chrono::milliseconds timeout);

}  // namespace kr::engine::platform
