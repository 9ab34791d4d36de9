#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "kr/core/model/error.hpp"
#include "kr/core/platform/local_socket.hpp"
#include "kr/core/platform/waker.hpp"
#include "kr/engine/control/ipc_protocol.hpp"
#include "kr/engine/runtime/one_shot.hpp"

// The engine's end of the control channel. A listener thread accepts
// clients; each connection gets a short-lived thread that reads one request,
// forwards it to the engine thread as an `EngineCommand`, waits for the answer
// and writes one reply. The server never runs a method itself.
//
// The engine thread's side:
//   auto [sender, receiver] = make_command_channel();
//   auto wake = kr::core::platform::make_waker();  // poll (*wake)->native_handle()
//   auto server = IpcServer::start(std::move(listener), sender, *wake);
//   ... each loop turn: (*wake)->consume();
//       while (auto cmd = receiver.try_receive()) cmd->reply.send(handle(*cmd));
//   ... shutdown: drop `receiver` (queued commands are answered "引擎处理命令超时",
//       later ones "引擎正在退出"), then `server`.
namespace kr::engine {

// One request handed from a connection thread to the engine thread.
struct EngineCommand {
  std::uint64_t id = 0;
  std::string method;
  kr::core::json::Value params;  // null when the request had none
  // Where the answer goes; dropping it unanswered counts as no answer, and an
  // answer after the connection gave up is refused without effect.
  OneShot<IpcResponse>::Sender reply;
  // The connection answers "引擎处理命令超时" at this instant.
  kr::core::platform::Deadline deadline{};
};

class CommandReceiver;

// The sending end of the command queue; copies share one queue.
class CommandSender {
 public:
  // False when the engine no longer takes commands (the receiver is gone).
  bool send(EngineCommand command) const;

 private:
  struct State;
  friend class CommandReceiver;
  friend std::pair<CommandSender, CommandReceiver> make_command_channel();
  explicit CommandSender(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// The engine thread's end. Dropping it discards what is queued, so the
// waiting connections answer at once.
class CommandReceiver {
 public:
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) noexcept;
  ~CommandReceiver();

  // The next command in arrival order, without waiting. Commands whose
  // connection gave up or whose deadline passed are still handed out: the
  // user asked for them (a "next" from a front end that stopped waiting must
  // still happen); only their answer goes nowhere.
  std::optional<EngineCommand> try_receive();

 private:
  friend std::pair<CommandSender, CommandReceiver> make_command_channel();
  explicit CommandReceiver(std::shared_ptr<CommandSender::State> s) : state_(std::move(s)) {}
  void close();
  std::shared_ptr<CommandSender::State> state_;
};

// An unbounded multi-producer, single-consumer queue of `EngineCommand`.
std::pair<CommandSender, CommandReceiver> make_command_channel();

struct IpcServerOptions {
  // How long a connection waits for the engine thread's answer; also bounds
  // reading the request and writing the reply.
  std::chrono::milliseconds reply_wait{10'000};
  // Connections served at once; further clients are closed unanswered.
  std::size_t max_connections = 64;
  // A longer request line closes the connection unanswered.
  std::size_t max_request_bytes = std::size_t{1} << 20;
};

class IpcServer {
 public:
  // Starts the listener thread "kr-ipc-server". `engine_wake` is raised
  // after each queued command. Fails when the thread cannot start.
  static kr::core::Result<std::unique_ptr<IpcServer>> start(std::unique_ptr<kr::core::platform::Listener> listener,
                                                            CommandSender commands,
                                                            std::shared_ptr<kr::core::platform::Waker> engine_wake,
                                                            IpcServerOptions options = {});

  // Stops and joins the listener thread. Connection threads still running
  // finish on their own: each holds what it needs and ends within its waits.
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // The engine's stop flag: no client is served after it. Wakes the
  // listener thread, which then closes the socket and ends.
  void request_stop() noexcept;

  // Waits until no connection thread is left; false when `deadline` came
  // first. For an owner that must see them gone before it tears down what
  // they log to. Each ends within its own waits, at once for a request when
  // the command queue's receiver has been dropped.
  bool wait_connections_ended(kr::core::platform::Deadline deadline) const;

  struct Shared;

 private:
  explicit IpcServer(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace kr::engine
