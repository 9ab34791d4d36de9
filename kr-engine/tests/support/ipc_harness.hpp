#pragma once
// A control-channel server on a real socket in a temporary folder, served by
// a fake engine thread that answers through a handler.
#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kr/engine/control/ipc_server.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::engine::test {

// The engine thread's part: waits on the waker, drains the queue, answers.
class FakeEngine {
 public:
  // Returns the answer, or nullopt to keep the command unanswered (held).
  using Handler = std::function<std::optional<IpcResponse>(const EngineCommand&)>;

  explicit FakeEngine(Handler handler);
  ~FakeEngine() { stop(); }
  FakeEngine(const FakeEngine&) = delete;
  FakeEngine& operator=(const FakeEngine&) = delete;

  // Stops the thread, then drops the queue and held commands, as an engine
  // that leaves: waiting connections answer at once. Idempotent.
  void stop();

  CommandSender sender() const { return *sender_; }
  std::shared_ptr<kr::core::platform::Waker> waker() const { return waker_; }

  // While paused the thread takes nothing from the queue.
  void set_paused(bool paused) { paused_.store(paused); }
  // Times the server raised the waker, which it does after queuing a command.
  std::size_t wakes() const { return wakes_.load(); }
  // Commands taken from the queue so far (answered or held).
  std::vector<std::string> seen() const;
  // Answers the oldest held command; false when it was refused (nobody waits).
  bool answer_held(IpcResponse response);
  // Drops the queue's receiving end, as an engine that left its loop.
  void close_queue();

 private:
  void run();
  Handler handler_;
  std::optional<CommandSender> sender_;
  std::optional<CommandReceiver> receiver_;
  std::shared_ptr<kr::core::platform::Waker> waker_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::atomic<std::size_t> wakes_{0};
  mutable std::mutex mutex_;  // guards receiver_, seen_, held_
  std::vector<std::string> seen_;
  std::vector<EngineCommand> held_;
  std::thread thread_;
};

// The answer of a well-behaved engine: "ping" gives {version}, anything
// else echoes its params under "echo"; unknown names get "未知命令: {}".
std::optional<IpcResponse> echo_handler(const EngineCommand& command);

struct IpcHarness {
  explicit IpcHarness(FakeEngine::Handler handler = echo_handler, IpcServerOptions options = {});
  // Stops the server and the engine, then waits for the server's connection
  // threads: they outlive the server, and one still logging while the
  // process ends would find the log capture gone.
  ~IpcHarness();

  kr::testing::TempDir dir;
  std::filesystem::path socket;
  FakeEngine engine;
  std::unique_ptr<IpcServer> server;
};

// A plain client: connects, writes `bytes` as they are (optionally ending
// its sending half), and returns what comes back until the server closes.
std::optional<std::string> raw_exchange(const std::filesystem::path& socket, const std::string& bytes,
                                        bool end_sending = false);

}  // namespace kr::engine::test
