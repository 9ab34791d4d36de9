#include "kr/engine/control/ipc_server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <list>
#include <mutex>
#include <system_error>

#include "kr/core/platform/threads.hpp"
#include "kr/engine/runtime/log.hpp"
#include "kr/engine/runtime/own_thread.hpp"

namespace kr::engine {

using Clock = std::chrono::steady_clock;
using kr::core::platform::Connection;
using kr::core::platform::Deadline;

struct CommandSender::State {
  std::mutex mutex;
  std::deque<EngineCommand> queue;
  bool receiver_alive = true;
};

bool CommandSender::send(EngineCommand command) const {
  std::lock_guard lock(state_->mutex);
  if (!state_->receiver_alive) return false;
  state_->queue.push_back(std::move(command));
  return true;
}

CommandReceiver& CommandReceiver::operator=(CommandReceiver&& o) noexcept {
  if (this != &o) {
    close();
    state_ = std::move(o.state_);
  }
  return *this;
}

CommandReceiver::~CommandReceiver() { close(); }

void CommandReceiver::close() {
  if (!state_) return;
  std::deque<EngineCommand> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->receiver_alive = false;
    dropped.swap(state_->queue);
  }
  state_.reset();
  // `dropped` goes here, outside the lock: each reply closes unanswered.
}

std::optional<EngineCommand> CommandReceiver::try_receive() {
  for (;;) {
    std::optional<EngineCommand> next;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->queue.empty()) return std::nullopt;
      next.emplace(std::move(state_->queue.front()));
      state_->queue.pop_front();
    }
    return next;
  }
}

std::pair<CommandSender, CommandReceiver> make_command_channel() {
  auto state = std::make_shared<CommandSender::State>();
  return {CommandSender(state), CommandReceiver(state)};
}

struct IpcServer::Shared {
  Shared(CommandSender c, std::shared_ptr<kr::core::platform::Waker> w, std::shared_ptr<kr::core::platform::Waker> s,
         IpcServerOptions o)
      : commands(std::move(c)), engine_wake(std::move(w)), stop_wake(std::move(s)), options(o) {}
  CommandSender commands;
  std::shared_ptr<kr::core::platform::Waker> engine_wake;
  std::shared_ptr<kr::core::platform::Waker> stop_wake;  // raised with `stop`, never cleared
  IpcServerOptions options;
  std::atomic<std::size_t> active{0};
  std::mutex ended_mutex;
  std::condition_variable ended_cv;  // raised as each connection thread ends
  // Connections that have not sent a byte yet, oldest first: with the table
  // full the oldest of them makes room for a newcomer, so idle connections
  // cannot lock real clients out until their deadline.
  struct Silent {
    Connection* conn;
    bool cut = false;
  };
  std::mutex silent_mutex;
  std::list<Silent> silent;
  std::atomic<bool> stop{false};
  std::mutex stop_mutex;
  std::condition_variable stop_cv;  // ends the pause after a failed accept
};

namespace {

constexpr std::string_view target = log_target::ipc_server;

Deadline after(std::chrono::milliseconds wait) { return Clock::now() + wait; }

void write_ipc_response(Connection& conn, const IpcResponse& response, Deadline deadline) {
  // A reply that cannot be written is lost; the connection closes either way.
  if (auto line = ipc_response_line(response)) (void)conn.write_all(*line, deadline);
}

// Waits for the engine thread's answer while watching the client: a client
// that hangs up takes its command back, so the engine never runs a request
// whose sender stopped waiting. nullopt: no answer in time, or dropped.
// Sets `client_left` when the client went away.
std::optional<IpcResponse> await_answer(Connection& conn, OneShot<IpcResponse>::Receiver& answer,
                                        const kr::core::platform::Waker* answered, Deadline deadline,
                                        bool& client_left) {
  std::optional<IpcResponse> response;
  if (answered == nullptr) {  // no handle to wait on beside the socket
    if (answer.wait_until(deadline, response) == OneShot<IpcResponse>::Status::ready) return response;
    return std::nullopt;
  }
  for (;;) {
    switch (answer.wait_until(Deadline{}, response)) {
      case OneShot<IpcResponse>::Status::ready:
        return response;
      case OneShot<IpcResponse>::Status::closed:
        return std::nullopt;
      case OneShot<IpcResponse>::Status::timed_out:
        break;
    }
    switch (conn.wait_peer_gone(*answered, deadline)) {
      case Connection::Wait::interrupted:
        continue;  // answered or dropped: look again
      case Connection::Wait::peer_gone:
        client_left = true;
        return std::nullopt;
      case Connection::Wait::timed_out:
        return std::nullopt;
    }
  }
}

// The connection as the request reader sees it: leaves the silent list with
// its first byte (or its end).
class FirstByteWatch final : public Connection {
 public:
  FirstByteWatch(Connection& conn, IpcServer::Shared& shared, std::list<IpcServer::Shared::Silent>::iterator entry)
      : conn_(conn), shared_(shared), entry_(entry) {}
  ~FirstByteWatch() override { spoke(); }
  kr::core::Result<std::size_t> read_some(std::span<char> buffer, Deadline deadline) override {
    auto got = conn_.read_some(buffer, deadline);
    spoke();
    return got;
  }
  kr::core::Result<void> write_all(std::string_view data, Deadline deadline) override {
    return conn_.write_all(data, deadline);
  }
  kr::core::Result<void> end_sending() override { return conn_.end_sending(); }
  Wait wait_peer_gone(const kr::core::platform::Waker& interrupt, Deadline deadline) override {
    return conn_.wait_peer_gone(interrupt, deadline);
  }
  bool peer_gone() override { return conn_.peer_gone(); }
  void cut() override { conn_.cut(); }

 private:
  void spoke() {
    if (done_) return;
    std::lock_guard lock(shared_.silent_mutex);
    shared_.silent.erase(entry_);
    done_ = true;
  }
  Connection& conn_;
  IpcServer::Shared& shared_;
  std::list<IpcServer::Shared::Silent>::iterator entry_;
  bool done_ = false;
};

// Makes room in a full table: cuts the oldest connection that has said
// nothing yet; false when every connection is busy with a request.
bool evict_oldest_silent(IpcServer::Shared& shared) {
  std::lock_guard lock(shared.silent_mutex);
  for (auto& entry : shared.silent) {
    if (entry.cut) continue;
    entry.conn->cut();
    entry.cut = true;
    return true;
  }
  return false;
}

using SilentEntry = std::list<IpcServer::Shared::Silent>::iterator;

void connection_ended(IpcServer::Shared& shared) {
  {
    std::lock_guard lock(shared.ended_mutex);
    shared.active.fetch_sub(1);
  }
  shared.ended_cv.notify_all();
}

void handle_ipc_connection(std::unique_ptr<Connection> conn, SilentEntry entry,
                           const std::shared_ptr<IpcServer::Shared>& shared) {
  const IpcServerOptions& options = shared->options;
  kr::core::Result<std::optional<std::string>> line = std::nullopt;
  {
    FirstByteWatch watched(*conn, *shared, entry);
    line = read_ipc_line(watched, after(options.reply_wait), options.max_request_bytes);
  }
  if (!line) {
    log_warn(target, "读取 IPC 请求失败: {}", line.error().message);
    return;
  }
  if (!*line) return;  // the client sent nothing

  auto request = parse_ipc_request(**line);
  if (!request) {
    write_ipc_response(*conn, ipc_error_response(0, fmt::format(ipc_text::invalid_request, request.error().message)),
                       after(options.reply_wait));
    return;
  }
  // A client that already left still has its request carried out: a "next"
  // from a front end that gave up waiting must still happen.
  auto answered = kr::core::platform::make_waker();
  auto [reply, answer] = OneShot<IpcResponse>::make(answered ? *answered : nullptr);
  const Deadline deadline = after(options.reply_wait);
  const std::string method = request->method;
  if (!shared->commands.send(EngineCommand{request->id, std::move(request->method), std::move(request->params),
                                           std::move(reply), deadline})) {
    write_ipc_response(*conn, ipc_error_response(request->id, std::string(ipc_text::engine_exiting)),
                       after(options.reply_wait));
    return;
  }
  shared->engine_wake->wake();

  bool client_left = false;
  auto response = await_answer(*conn, answer, answered ? answered->get() : nullptr, deadline, client_left);
  // Leave before replying: an answer the engine sends from now on is refused.
  answer.leave();
  if (client_left) return;
  if (!response) {
    log_error(target, "IPC 命令 {} 处理超时", method);
    response = ipc_error_response(request->id, std::string(ipc_text::engine_timeout));
  }
  write_ipc_response(*conn, *response, after(options.reply_wait));
}

void run_connection(std::unique_ptr<Connection> conn, SilentEntry entry, std::shared_ptr<IpcServer::Shared> shared) {
  try {
    handle_ipc_connection(std::move(conn), entry, shared);
  } catch (const std::exception& e) {
    // As a failing engine thread reports itself; the connection closes unanswered.
    log_error(log_target::engine, "Engine panic at {}: {}", "unknown", e.what());
  }
  connection_ended(*shared);  // after `conn` closed and the last log line
}

void ipc_server_loop(std::unique_ptr<kr::core::platform::Listener> listener,
                     const std::shared_ptr<IpcServer::Shared>& shared) {
  kr::core::platform::set_current_thread_name("kr-ipc-server");
  log_info(target, "IPC 服务已启动");
  using namespace std::chrono_literals;
  std::chrono::milliseconds pause{0};
  bool out_of_descriptors = false;  // said once until accepting works again
  for (;;) {
    auto accepted = listener->accept(*shared->stop_wake);
    if (shared->stop.load(std::memory_order_relaxed)) break;  // an accepted client closes unanswered
    if (!accepted) {
      const kr::core::Error& error = accepted.error();
      if (!kr::core::platform::is_out_of_descriptors(error)) {
        log_warn(target, "IPC accept 错误: {}", error.message);
      } else if (!out_of_descriptors) {
        // The client waits queued; it is served once descriptors free.
        log_warn(target, "IPC accept 错误: 文件描述符已用尽，暂停接受连接，稍后重试 ({})", error.message);
        out_of_descriptors = true;
      }
      if (error.code == std::errc::permission_denied) continue;  // a refused peer, not a failure
      // Back off while accepting keeps failing.
      pause = std::clamp(pause * 2, 10ms, 1000ms);
      std::unique_lock lock(shared->stop_mutex);
      shared->stop_cv.wait_for(lock, pause, [&] { return shared->stop.load(); });
      continue;
    }
    pause = 0ms;
    out_of_descriptors = false;
    if (!*accepted) break;
    // The table is full: the oldest silent connection goes; when every one
    // is busy with a request the newcomer is closed unanswered.
    if (shared->active.load() >= shared->options.max_connections && !evict_oldest_silent(*shared)) continue;
    shared->active.fetch_add(1);
    // Listed as silent before its thread runs, so that the next newcomer can
    // already make room.
    SilentEntry entry;
    {
      std::lock_guard lock(shared->silent_mutex);
      entry = shared->silent.insert(shared->silent.end(), {accepted->get()});
    }
    if (!run_on_own_thread([conn = std::move(*accepted), entry, shared]() mutable {
          run_connection(std::move(conn), entry, shared);
        })) {
      std::lock_guard lock(shared->silent_mutex);
      shared->silent.erase(entry);
      connection_ended(*shared);  // no thread: the connection closes and the loop goes on
    }
  }
  log_info(target, "IPC 服务线程退出");
  // `listener` goes here: clients still in its queue see the socket close.
}

}  // namespace

kr::core::Result<std::unique_ptr<IpcServer>> IpcServer::start(std::unique_ptr<kr::core::platform::Listener> listener,
                                                              CommandSender commands,
                                                              std::shared_ptr<kr::core::platform::Waker> engine_wake,
                                                              IpcServerOptions options) {
  auto stop_wake = kr::core::platform::make_waker();
  if (!stop_wake) return std::unexpected(stop_wake.error());
  auto shared = std::make_shared<Shared>(std::move(commands), std::move(engine_wake), std::move(*stop_wake), options);
  std::unique_ptr<IpcServer> server(new IpcServer(shared));
  try {
    server->thread_ = std::thread(ipc_server_loop, std::move(listener), shared);
  } catch (const std::system_error& e) {
    return std::unexpected(kr::core::Error::from_code(e.code()));
  }
  return server;
}

void IpcServer::request_stop() noexcept {
  {
    std::lock_guard lock(shared_->stop_mutex);
    shared_->stop.store(true, std::memory_order_relaxed);
  }
  shared_->stop_cv.notify_all();
  shared_->stop_wake->wake();
}

bool IpcServer::wait_connections_ended(Deadline deadline) const {
  std::unique_lock lock(shared_->ended_mutex);
  const auto ended = [&] { return shared_->active.load() == 0; };
  if (deadline == Deadline::max()) {
    shared_->ended_cv.wait(lock, ended);
    return true;
  }
  return shared_->ended_cv.wait_until(lock, deadline, ended);
}

IpcServer::~IpcServer() {
  request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace kr::engine
