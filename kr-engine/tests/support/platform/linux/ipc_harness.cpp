/*
 * Runs the engine's side of the control channel on a thread, with a real IpcServer in front of it.
 * A command travels from a client's socket through the server into the queue; the waker rouses
 * run(), which passes it to the handler and either replies or holds it for answer_held. Shutdown
 * depends on order, because connection threads may be waiting for replies that only the engine
 * side can give or drop.
 */
#include "support/ipc_harness.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "kr/core/model/version.hpp"
#include "support/log_capture.hpp"

namespace kr::engine::test {

using namespace std::chrono_literals;
using kr::core::json::Value;

FakeEngine::FakeEngine(Handler handler) : handler_(std::move(handler)) {
  auto [s, r] = make_command_channel();
  sender_.emplace(std::move(s));
  receiver_.emplace(std::move(r));
  auto w = kr::core::platform::make_waker();
  EXPECT_TRUE(w);
  waker_ = std::move(*w);
  thread_ = std::thread([this] { run(); });
}

void FakeEngine::stop() {
  stop_.store(true);
  // Rouses the thread at once instead of letting it sit out its wait. It is joined before the
  // queue and the held commands go, so it can add nothing to `held_` afterwards.
  waker_->wake();
  if (thread_.joinable()) thread_.join();
  close_queue();
  std::lock_guard lock(mutex_);
  held_.clear();
}

void FakeEngine::run() {
  while (!stop_.load()) {
    // A wait that times out still goes on to the queue, so commands queued while paused are taken
    // within about 50 ms of resuming, without a new wake.
    if (waker_->wait(50ms)) ++wakes_;
    if (paused_.load()) continue;
    for (;;) {
      std::optional<EngineCommand> command;
      {
        // The lock covers only the take and the record. The handler runs outside it, so it may
        // call seen() or answer_held() without deadlock.
        std::lock_guard lock(mutex_);
        // close_queue may have dropped the receiver since the last round.
        if (!receiver_) break;
        command = receiver_->try_receive();
        if (!command) break;
        seen_.push_back(command->method);
      }
      if (auto response = handler_(*command)) {
        command->reply.send(std::move(*response));
      } else {
        std::lock_guard lock(mutex_);
        held_.push_back(std::move(*command));
      }
    }
  }
}

std::vector<std::string> FakeEngine::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

bool FakeEngine::answer_held(IpcResponse response) {
  std::optional<EngineCommand> command;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    // Moved out under the lock but answered after it, so sending never blocks the engine thread on
    // `mutex_`.
    command.emplace(std::move(held_.front()));
    held_.erase(held_.begin());
  }
  return command->reply.send(std::move(response));
}

void FakeEngine::close_queue() {
  std::lock_guard lock(mutex_);
  receiver_.reset();
}

std::optional<IpcResponse> echo_handler(const EngineCommand& command) {
  const auto method = ipc_method_from_name(command.method);
  if (!method) return ipc_unknown_method_response(command.id, command.method);
  Value result = Value::object();
  if (*method == IpcMethod::ping) {
    result["version"] = kr::core::program_version;
  } else {
    result["echo"] = command.params;
  }
  return ipc_result_response(command.id, std::move(result));
}

IpcHarness::IpcHarness(FakeEngine::Handler handler, IpcServerOptions options)
    : socket(std::filesystem::path(dir.path()) / "run" / "korvendal-engine.sock"), engine(std::move(handler)) {
  // The logger must be in place before the server starts its work.
  LogCapture::instance();
  auto listener = kr::core::platform::listen_local({socket});
  EXPECT_TRUE(listener) << listener.error().message;
  auto s = IpcServer::start(std::move(*listener), engine.sender(), engine.waker(), options);
  EXPECT_TRUE(s) << s.error().message;
  server = std::move(*s);
}

IpcHarness::~IpcHarness() {
  // First the server is told to stop, then the engine drops its commands, which releases
  // connections waiting for an answer. Waiting for the connections before that could last the full
  // 60 seconds.
  if (server) server->request_stop();
  engine.stop();
  if (server) {
    EXPECT_TRUE(server->wait_connections_ended(std::chrono::steady_clock::now() + 60s))
        << "a connection thread is still running";
  }
  server.reset();
}

std::optional<std::string> raw_exchange(const std::filesystem::path& socket, const std::string& bytes,
                                        bool end_sending) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // One byte less than the field: `addr` is zeroed, so the path stays terminated even when cut.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  // send may take only part of the bytes, so the loop goes on from `off`. MSG_NOSIGNAL turns a
  // closed peer into an error instead of a SIGPIPE that would end the test.
  for (std::size_t off = 0; off < bytes.size();) {
    const ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server closed on us
    off += static_cast<std::size_t>(n);
  }
  // Closes only the sending half: the server sees the end of input while the reply can still come
  // back.
  if (end_sending) ::shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return reply;
}

}  // namespace kr::engine::test
