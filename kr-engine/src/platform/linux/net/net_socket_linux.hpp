#pragma once
#include <netdb.h>

#include "kr/engine/platform/net_socket.hpp"

namespace kr::engine::platform {

// Tries each address of the list in turn until one connects, all by
// `deadline`; `timeout` bounds each wait of the stream.
std::expected<std::unique_ptr<TcpStream>, ConnectFailure> connect_any(const addrinfo* addresses,
                                                                      std::chrono::steady_clock::time_point deadline,
                                                                      std::chrono::milliseconds timeout);

}  // namespace kr::engine::platform
