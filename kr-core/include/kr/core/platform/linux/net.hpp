#pragma once
#include <netdb.h>

#include "kr/core/platform/net.hpp"

namespace kr::core::platform {

// What connect_tcp does after the resolver: tries each address of the list
// in turn until one connects, all by `deadline`; `timeout` becomes the
// stream's read and write time-out.
std::expected<std::unique_ptr<TcpStream>, ConnectFailure> connect_any(const addrinfo* addresses, Deadline deadline,
                                                                      std::chrono::milliseconds timeout);

}  // namespace kr::core::platform
