#pragma once
#include <chrono>
#include <filesystem>
#include <string_view>

#include "kr/core/json/json.hpp"
#include "kr/core/model/error.hpp"
#include "kr/engine/control/ipc_protocol.hpp"

// The UI's end of the control channel: one call, one thread, one connection.
namespace kr::engine {

// Sends `method` with `params` (null for none) to the engine and returns the
// reply's `result` (null when it had none), or a failure text: the engine's
// `error`, or one of ipc_text's client texts. Blocks for at most `timeout`
// (plus starting a thread). Every wait of the request's own thread ends at
// the same deadline and then closes the connection, and the engine drops a
// command whose client hung up, so a request reported as timed out is not
// carried out later. Safe from any thread; calls are independent.
kr::core::Result<kr::core::json::Value> send_engine_request(std::string_view method, kr::core::json::Value params,
                                                            std::chrono::milliseconds timeout,
                                                            const std::filesystem::path& socket = engine_socket_path());

}  // namespace kr::engine
