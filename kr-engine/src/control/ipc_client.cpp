/*
 * Sends one request to the engine over a local socket and returns its answer or an error text.
 * send_engine_request picks an id and one deadline, then hands the blocking work to a separate
 * thread, which connects, writes a line, reads a line back and passes the outcome through a
 * OneShot. The socket steps and the caller's own wait share that deadline, so a slow step leaves
 * less time for the next.
 */
#include "kr/engine/control/ipc_client.hpp"

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

#include "kr/engine/control/ipc_protocol.hpp"
#include "kr/engine/runtime/one_shot.hpp"
#include "kr/engine/runtime/own_thread.hpp"

namespace kr::engine {

using kr::core::json::Value;
using Outcome = kr::core::Result<Value>;
using kr::core::platform::Deadline;

namespace {

// Shared by all callers; the atomic increment gives concurrent requests different ids.
std::atomic<std::uint64_t> request_counter{1};

std::unexpected<kr::core::Error> failure(std::string text) { return kr::core::fail(std::move(text)); }

bool timed_out(const kr::core::Error& e) { return e.code == std::errc::timed_out; }

// A deadline that would overflow means waiting without one.
Deadline deadline_after(std::chrono::milliseconds timeout) {
  const auto now = std::chrono::steady_clock::now();
  // Compared before adding, since the sum itself could overflow. The remainder is rounded down to
  // whole milliseconds: with 5.7 ms left, a timeout of 5 is added and one of 6 becomes
  // Deadline::max().
  if (timeout > std::chrono::duration_cast<std::chrono::milliseconds>(Deadline::max() - now)) return Deadline::max();
  return now + timeout;
}

// One connection, one request, one reply. A transport time-out reports the
// caller's time-out text, which the caller gives at the same moment anyway.
Outcome ipc_client_exchange(const std::filesystem::path& socket, std::uint64_t id, std::string method, Value params,
                            Deadline deadline) {
  auto conn = kr::core::platform::connect_local(socket, deadline);
  if (!conn) {
    if (timed_out(conn.error())) return failure(std::string(ipc_text::client_timeout));
    return failure(fmt::format(ipc_text::connect_failed, conn.error().message));
  }
  auto line = ipc_request_line(IpcRequest{id, std::move(method), std::move(params)});
  if (!line) return failure(fmt::format(ipc_text::serialize_failed, line.error().message));
  if (auto sent = (*conn)->write_all(*line, deadline); !sent) {
    if (timed_out(sent.error())) return failure(std::string(ipc_text::client_timeout));
    return failure(fmt::format(ipc_text::send_failed, sent.error().message));
  }
  auto reply = read_ipc_line(**conn, deadline);
  if (!reply) {
    if (timed_out(reply.error())) return failure(std::string(ipc_text::client_timeout));
    return failure(fmt::format(ipc_text::read_failed, reply.error().message));
  }
  // An empty optional means the engine closed without sending a byte; a partial line goes on to
  // the parser.
  if (!*reply) return failure(std::string(ipc_text::engine_closed));
  auto response = parse_ipc_response(**reply);
  if (!response) return failure(fmt::format(ipc_text::parse_failed, response.error().message));
  // An error wins over a result; a reply with neither yields a default Value.
  if (response->error) return failure(std::move(*response->error));
  return std::move(response->result).value_or(Value());
}

void run_request(std::filesystem::path socket, std::uint64_t id, std::string method, Value params, Deadline deadline,
                 OneShot<Outcome>::Sender result) {
  try {
    result.send(ipc_client_exchange(socket, id, std::move(method), std::move(params), deadline));
  } catch (const std::exception&) {
    // `result` closes unanswered: the caller reports the thread's failure.
  }
}

}  // namespace

Outcome send_engine_request(std::string_view method, Value params, std::chrono::milliseconds timeout,
                            const std::filesystem::path& socket) {
  const std::uint64_t id = request_counter.fetch_add(1);
  const Deadline deadline = deadline_after(timeout);
  auto [sender, receiver] = OneShot<Outcome>::make();
  // Everything is captured by value, with `method` copied into a string, because the caller may
  // time out and return while the thread still runs.
  const bool started = run_on_own_thread([socket, id, method = std::string(method), params = std::move(params),
                                          deadline, sender = std::move(sender)]() mutable {
    run_request(socket, id, std::move(method), std::move(params), deadline, std::move(sender));
  });
  if (!started) return failure(std::string(ipc_text::thread_failed));
  std::optional<Outcome> outcome;
  switch (receiver.wait_until(deadline, outcome)) {
    case OneShot<Outcome>::Status::ready:
      return std::move(*outcome);
    // The sender went away without an answer, as when the exchange threw.
    case OneShot<Outcome>::Status::closed:
      return failure(std::string(ipc_text::thread_failed));
    case OneShot<Outcome>::Status::timed_out:
      break;
  }
  return failure(std::string(ipc_text::client_timeout));
}

}  // namespace kr::engine
