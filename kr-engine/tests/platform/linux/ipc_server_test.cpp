// The engine's end of the control channel on a real socket, with a fake
// engine thread behind the command queue.
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kr/core/model/version.hpp"
#include "kr/engine/control/ipc_client.hpp"
#include "kr/testing/descriptor_limit.hpp"
#include "kr/testing/wait.hpp"
#include "support/ipc_harness.hpp"
#include "support/log_capture.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using kr::core::json::Value;
using test::IpcHarness;
using test::raw_exchange;

bool eventually(const std::function<bool()>& done) { return kr::testing::wait_until(done, 5s, 2ms); }

std::size_t count_lines(std::string_view needle) {
  const auto lines = test::LogCapture::instance().lines();
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// What the harness's engine answers to "ping" with this id.
std::string ping_reply(int id) {
  return fmt::format(R"({{"id":{},"result":{{"version":"{}"}}}})"
                     "\n",
                     id, kr::core::program_version);
}

std::optional<IpcResponse> hold(const EngineCommand&) { return std::nullopt; }
std::optional<IpcResponse> hold_next(const EngineCommand& c) {
  return c.method == "next" ? std::nullopt : test::echo_handler(c);
}

TEST(IpcServer, RequestLinesGetTheirReplies) {
  IpcHarness h;
  const std::string long_text(100'000, 'x');  // read across many 8192-byte fills
  struct Case {
    std::string request;
    std::string reply;
    bool end_sending = false;
  };
  const Case cases[] = {
      {"{\"id\":1,\"method\":\"ping\",\"params\":null}\n", ping_reply(1)},
      {"{\"id\":2,\"method\":\"ping\"}\r\n", ping_reply(2)},
      {"{\"id\":3,\"method\":\"ping\"}", ping_reply(3), true},
      {"{\"id\":4,\"method\":\"ping\"}\nnot part of the request", ping_reply(4)},
      {"{\"id\":5,\"method\":\"mute\",\"params\":{\"z\":1,\"a\":{\"y\":2,\"b\":3}}}\n",
       "{\"id\":5,\"result\":{\"echo\":{\"a\":{\"b\":3,\"y\":2},\"z\":1}}}\n"},
      {"{\"id\":6,\"method\":\"Ping\"}\n", "{\"id\":6,\"error\":\"未知命令: Ping\"}\n"},
      {"{\"id\":7,\"method\":\"next\",\"params\":\"" + long_text + "\"}\n",
       "{\"id\":7,\"result\":{\"echo\":\"" + long_text + "\"}}\n"},
      {" \t\r\n", "{\"id\":0,\"error\":\"无效的 JSON 请求: EOF while parsing a value at line 2 column 0\"}\n"},
      {"{\"method\":\"ping\"}\n",
       "{\"id\":0,\"error\":\"无效的 JSON 请求: missing field `id` at line 1 column 17\"}\n"},
      {"{\"id\":8}\n", "{\"id\":0,\"error\":\"无效的 JSON 请求: missing field `method` at line 1 column 8\"}\n"},
      {"{\"id\":1.5,\"method\":\"ping\"}\n", ""},
      {"{\"id\":9,\"id\":9,\"method\":\"ping\"}\n", ""},
      {"{\"id\":10,\"method\":\"ping\"} {}\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.substr(0, 60));
    auto reply = raw_exchange(h.socket, c.request, c.end_sending);
    ASSERT_TRUE(reply);
    if (c.reply.empty()) {
      EXPECT_EQ(reply->rfind("{\"id\":0,\"error\":\"无效的 JSON 请求: ", 0), 0u) << *reply;
    } else {
      EXPECT_EQ(*reply, c.reply);
    }
  }
  // Only the well-formed requests reached the engine, in order.
  EXPECT_EQ(h.engine.seen(), (std::vector<std::string>{"ping", "ping", "ping", "ping", "mute", "Ping", "next"}));
}

TEST(IpcServer, UnreadableRequestsCloseWithoutReply) {
  IpcServerOptions options;
  options.max_request_bytes = 64 * 1024;
  IpcHarness h(test::echo_handler, options);
  const std::size_t warns = count_lines("[WARN] [kr_engine::platform::windows::ipc_server] 读取 IPC 请求失败: ");

  {
    auto silent = kr::core::platform::connect_local(h.socket, std::chrono::steady_clock::now() + 1s);
    ASSERT_TRUE(silent);
  }  // connected and left without a byte
  EXPECT_EQ(raw_exchange(h.socket, "", true), "") << "a client that sends nothing gets nothing";
  EXPECT_EQ(raw_exchange(h.socket, "{\"id\":1,\"method\":\"ping\",\"params\":\"" + std::string(70'000, 'x') + "\"}\n"),
            "");
  EXPECT_EQ(raw_exchange(h.socket, "{\"id\":1,\"method\":\"\xff\"}\n"), "");
  EXPECT_EQ(raw_exchange(h.socket, "{\"id\":1,\"method\":\"\xed\xa0\x80\"}\n"), "") << "a surrogate is not UTF-8";
  EXPECT_TRUE(h.engine.seen().empty());
  EXPECT_TRUE(eventually([&] {
    return count_lines("[WARN] [kr_engine::platform::windows::ipc_server] 读取 IPC 请求失败: ") == warns + 3;
  })) << "one line each for the long and the two broken lines, none for silence";
  EXPECT_EQ(count_lines("读取 IPC 请求失败: line longer than 65536 bytes"), 1u);
  EXPECT_EQ(count_lines("读取 IPC 请求失败: stream did not contain valid UTF-8"), 2u);
}

// The limit counts the line without its newline: a request of exactly the
// limit is served, one byte more is refused.
TEST(IpcServer, ARequestOfExactlyTheLimitIsServed) {
  IpcServerOptions options;
  options.max_request_bytes = 64 * 1024;
  IpcHarness h(test::echo_handler, options);
  const auto request_of = [](std::size_t size) {
    const std::string head = "{\"id\":7,\"method\":\"ping\",\"params\":\"", tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  ASSERT_EQ(request_of(64 * 1024).size(), 64u * 1024);
  EXPECT_EQ(raw_exchange(h.socket, request_of(64 * 1024) + "\n"), ping_reply(7));
  EXPECT_EQ(raw_exchange(h.socket, request_of(64 * 1024 + 1) + "\n"), "");
  EXPECT_EQ(h.engine.seen(), std::vector<std::string>{"ping"});
}

TEST(IpcServer, TwoClientsAtOnceAreBothServed) {
  IpcHarness h(hold);
  std::optional<kr::core::Result<Value>> a, b;
  std::thread ta([&] { a = send_engine_request("next", Value(), 5s, h.socket); });
  std::thread tb([&] { b = send_engine_request("random", Value(), 5s, h.socket); });
  // Both are in the engine's hands before either is answered.
  ASSERT_TRUE(eventually([&] { return h.engine.seen().size() == 2; }));
  Value ok = Value::object();
  ok["ok"] = true;
  EXPECT_TRUE(h.engine.answer_held(ipc_result_response(0, ok)));
  EXPECT_TRUE(h.engine.answer_held(ipc_result_response(0, ok)));
  ta.join();
  tb.join();
  ASSERT_TRUE(*a) << (*a).error().message;
  ASSERT_TRUE(*b) << (*b).error().message;
  EXPECT_EQ(kr::core::json::write_compact(**a), R"({"ok":true})");
}

TEST(IpcServer, AnEngineThatNeverAnswersTimesOutAndItsLateAnswerIsDropped) {
  IpcServerOptions options;
  options.reply_wait = 200ms;
  IpcHarness h(hold, options);
  const auto start = std::chrono::steady_clock::now();
  auto r = send_engine_request("status", Value(), 5s, h.socket);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "引擎处理命令超时");
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 3s);
  EXPECT_EQ(count_lines("[ERROR] [kr_engine::platform::windows::ipc_server] IPC 命令 status 处理超时"), 1u);
  EXPECT_FALSE(h.engine.answer_held(ipc_result_response(1, Value()))) << "nobody takes the late answer";
}

TEST(IpcServer, ConnectionThreadsAreOverWhenTheHarnessIsGone) {
  const std::string_view timed_out = "[ERROR] [kr_engine::platform::windows::ipc_server] IPC 命令 status 处理超时";
  const std::size_t before = count_lines(timed_out);
  constexpr std::size_t clients = 16;
  std::optional<IpcHarness> h(std::in_place, hold);
  std::vector<std::optional<kr::core::Result<Value>>> replies(clients);
  std::vector<std::jthread> threads;
  for (auto& reply : replies) {
    threads.emplace_back([&reply, socket = h->socket] { reply = send_engine_request("status", Value(), 30s, socket); });
  }
  ASSERT_TRUE(eventually([&] { return h->engine.seen().size() == clients; }));
  EXPECT_FALSE(h->server->wait_connections_ended(std::chrono::steady_clock::now() + 50ms))
      << "the connections wait for their held commands";
  // Dropping the held commands ends the connections; their last log lines
  // are written before the harness is gone, not while the process ends.
  h.reset();
  EXPECT_EQ(count_lines(timed_out), before + clients);
  threads.clear();
  for (const auto& reply : replies) {
    ASSERT_TRUE(reply);
    ASSERT_FALSE(*reply);
    EXPECT_EQ(reply->error().message, "引擎处理命令超时");
  }
}

TEST(IpcServer, CommandsNobodyWaitsForStillRun) {
  IpcServerOptions options;
  options.reply_wait = 300ms;
  IpcHarness h(test::echo_handler, options);
  h.engine.set_paused(true);
  // The client gives up first: its thread closes the connection, the server
  // takes the command back.
  auto gave_up = send_engine_request("next", Value(), 100ms, h.socket);
  ASSERT_FALSE(gave_up);
  EXPECT_EQ(gave_up.error().message, "连接后台引擎超时");
  // The server gives up first: the command's deadline passes in the queue.
  auto expired = send_engine_request("random", Value(), 5s, h.socket);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "引擎处理命令超时");

  h.engine.set_paused(false);
  auto ping = send_engine_request("ping", Value(), 5s, h.socket);
  ASSERT_TRUE(ping) << ping.error().message;
  EXPECT_EQ(h.engine.seen(), (std::vector<std::string>{"next", "random", "ping"}))
      << "both ran late, in arrival order, past their deadline";
}

TEST(IpcServer, AnEngineThatLeftItsLoopAnswersAtOnce) {
  IpcHarness h(hold);
  h.engine.set_paused(true);
  std::optional<kr::core::Result<Value>> queued;
  std::thread t([&] { queued = send_engine_request("next", Value(), 5s, h.socket); });
  EXPECT_TRUE(eventually([&] { return h.engine.wakes() == 1; })) << "the command never reached the queue";
  const auto start = std::chrono::steady_clock::now();
  h.engine.close_queue();
  t.join();
  ASSERT_FALSE(*queued);
  EXPECT_EQ((*queued).error().message, "引擎处理命令超时");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  auto later = send_engine_request("ping", Value(), 5s, h.socket);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().message, "引擎正在退出");
}

TEST(IpcServer, FiftyConcurrentClientsAreAllAnswered) {
  IpcHarness h;
  constexpr int n = 50;
  std::vector<std::optional<kr::core::Result<Value>>> results(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      Value params = Value::object();
      params["i"] = i;
      results[static_cast<std::size_t>(i)] = send_engine_request("mute", params, 10s, h.socket);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < n; ++i) {
    const auto& r = *results[static_cast<std::size_t>(i)];
    ASSERT_TRUE(r) << i << ": " << r.error().message;
    EXPECT_EQ(kr::core::json::write_compact(r->find("echo") ? *r->find("echo") : Value()),
              "{\"i\":" + std::to_string(i) + "}");
  }
}

TEST(IpcServer, ConnectionsBeyondTheCapAreClosedUnanswered) {
  IpcServerOptions options;
  options.max_connections = 2;
  IpcHarness h(hold_next, options);
  std::thread ta([&] { (void)send_engine_request("next", Value(), 5s, h.socket); });
  std::thread tb([&] { (void)send_engine_request("next", Value(), 5s, h.socket); });
  ASSERT_TRUE(eventually([&] { return h.engine.seen().size() == 2; }));
  auto third = send_engine_request("ping", Value(), 5s, h.socket);
  ASSERT_FALSE(third);
  // Closed before or after the client got its line out.
  EXPECT_TRUE(third.error().message == "后台引擎关闭了连接" || third.error().message == "发送请求失败: Broken pipe")
      << third.error().message;
  EXPECT_TRUE(h.engine.answer_held(ipc_result_response(0, Value())));
  EXPECT_TRUE(h.engine.answer_held(ipc_result_response(0, Value())));
  ta.join();
  tb.join();
  EXPECT_TRUE(eventually([&] { return send_engine_request("ping", Value(), 1s, h.socket).has_value(); }))
      << "freed slots take clients again";
}

// Connections that never say a word do not lock clients out: with the table
// full the oldest silent one is closed and the newcomer served.
TEST(IpcServer, AFullTableOfSilentConnectionsMakesRoomForAClient) {
  IpcServerOptions options;
  options.max_connections = 3;
  IpcHarness h(test::echo_handler, options);
  std::vector<std::unique_ptr<kr::core::platform::Connection>> silent;
  for (int i = 0; i < 3; ++i) {
    auto c = kr::core::platform::connect_local(h.socket, std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(c);
    silent.push_back(std::move(*c));
  }
  auto ping = send_engine_request("ping", Value(), 5s, h.socket);
  ASSERT_TRUE(ping) << ping.error().message;
  // The oldest went; the younger ones are still open.
  std::array<char, 16> buffer;
  auto got = silent[0]->read_some(buffer, std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, 0u);
  EXPECT_FALSE(silent[1]->peer_gone());
  EXPECT_FALSE(silent[2]->peer_gone());
  EXPECT_EQ(h.engine.seen(), std::vector<std::string>{"ping"});
}

TEST(IpcServer, AfterStopNoClientIsServedAndTheSocketGoes) {
  IpcHarness h;
  ASSERT_TRUE(send_engine_request("ping", Value(), 5s, h.socket));
  h.server->request_stop();
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(h.socket); }));
  auto r = send_engine_request("ping", Value(), 5s, h.socket);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("无法连接后台引擎: ", 0), 0u) << r.error().message;
  EXPECT_EQ(h.engine.seen(), std::vector<std::string>{"ping"});
  EXPECT_GE(count_lines("[INFO] [kr_engine::platform::windows::ipc_server] IPC 服务线程退出"), 1u);
  EXPECT_GE(count_lines("[INFO] [kr_engine::platform::windows::ipc_server] IPC 服务已启动"), 1u);
}

// Runs in a forked child as "nobody": only system calls, no allocation.
int ping_as_nobody(const char* path, uid_t uid, gid_t gid) {
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) return 90;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path, sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 2;
  const char line[] = "{\"id\":1,\"method\":\"shutdown\"}\n";
  (void)::send(fd, line, sizeof line - 1, MSG_NOSIGNAL);
  char c;
  return ::recv(fd, &c, 1, 0) <= 0 ? 0 : 3;  // 0: closed unanswered
}

TEST(IpcServer, AClientOfAnotherUserIsRefused) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr) GTEST_SKIP() << "needs root to run a client as another user";
  IpcHarness h;
  // Open the way so that only the peer check stands between them.
  ::chmod(h.dir.path().c_str(), 0755);
  ::chmod(h.socket.parent_path().c_str(), 0777);
  ::chmod(h.socket.c_str(), 0777);
  const std::string path = h.socket.string();
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  const pid_t child = ::fork();
  if (child == 0) ::_exit(ping_as_nobody(path.c_str(), uid, gid));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the connection was closed without a reply";
  EXPECT_TRUE(h.engine.seen().empty());
  EXPECT_TRUE(eventually([&] { return count_lines("IPC accept 错误: peer uid " + std::to_string(uid)) >= 1; }));
  EXPECT_TRUE(send_engine_request("ping", Value(), 5s, h.socket)) << "the own user is still served";
}

// Runs in a process of its own (this program started again), whose
// descriptor limit is its own: serves through the harness while the limit
// leaves no descriptor free, with one client queued meanwhile. Tells
// `report` the log file's path and a NUL once the client is queued, waits for
// a byte on `go`, lets descriptors free and returns 0 when the client got
// its reply (else the number of the step that failed).
int serve_through_exhaustion(int report, int go) {
  IpcHarness h;
  const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval patience{10, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, h.socket.c_str(), sizeof addr.sun_path - 1);
  const std::string log_path = test::LogCapture::instance().file().string();

  kr::testing::NoDescriptorLeft limit;
  if (!limit.ok()) return 2;
  // Connecting takes no new descriptor here; the server meets the client now.
  if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
  const std::string line = "{\"id\":1,\"method\":\"ping\"}\n";
  if (::send(client, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return 4;
  char c = 0;
  if (::write(report, log_path.c_str(), log_path.size() + 1) != static_cast<ssize_t>(log_path.size() + 1)) return 5;
  if (::read(go, &c, 1) != 1) return 6;

  if (!limit.restore()) return 7;
  std::string reply;
  char buf[256];
  for (ssize_t n; (n = ::recv(client, buf, sizeof buf, 0)) > 0;) reply.append(buf, static_cast<std::size_t>(n));
  ::close(client);
  return reply == ping_reply(1) ? 0 : 8;
}

constexpr const char* exhaustion_pipes = "KR_TEST_EXHAUSTION_PIPES";

TEST(IpcServer, RunningOutOfDescriptorsIsLoggedOnceAndTheQueuedClientIsServedAfter) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizers check an object's type through a pipe of their own, which
  // cannot be made while no descriptor is free.
  GTEST_SKIP() << "not under the sanitizers";
#endif
  if (const char* pipes = std::getenv(exhaustion_pipes)) {
    int report = -1, go = -1;
    ::_exit(std::sscanf(pipes, "%d,%d", &report, &go) == 2 ? serve_through_exhaustion(report, go) : 9);
  }
  // This program again, for this test alone: a fresh process, without the
  // threads earlier tests left idle here (a forked copy would count on them).
  int report[2], go[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(go), 0);
  const std::string filter =
      std::string("--gtest_filter=IpcServer.") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string pipes = fmt::format("{}={},{}", exhaustion_pipes, report[1], go[0]);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(pipes.c_str()));
  env.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char* argv[] = {self, const_cast<char*>(filter.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::execve(self, argv, env.data());
    ::_exit(127);
  }
  ::close(report[1]);
  ::close(go[0]);
  std::string log_path;
  char c = 0;
  while (::read(report[0], &c, 1) == 1 && c != '\0') log_path.push_back(c);
  ASSERT_FALSE(log_path.empty()) << "the child gave up early";
  const auto count = [&](std::string_view needle) {
    const auto lines = test::untimed_lines(log_path);
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(needle) != std::string::npos; });
  };
  const std::string accept_warning = "[WARN] [kr_engine::platform::windows::ipc_server] IPC accept 错误: ";
  EXPECT_TRUE(eventually([&] { return count(accept_warning + "文件描述符已用尽") == 1; }));
  // The server goes on retrying (10, 20, 40, 80, 160 ms apart) without saying it again.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(count(accept_warning), 1) << ::testing::PrintToString(test::untimed_lines(log_path));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the step that failed";
  EXPECT_EQ(count(accept_warning), 1);
  ::close(report[0]);
  ::close(go[1]);
}

}  // namespace
}  // namespace kr::engine
