// The UI's end of the control channel against scripted servers on a real
// socket: what it sends, how it reads replies and how it bounds its waits.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "kr/engine/control/ipc_client.hpp"
#include "kr/engine/control/ipc_protocol.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using kr::core::json::Value;
using kr::core::platform::Connection;

// Serves one connection: records the request line, then runs `script`.
class ScriptedServer {
 public:
  using Script = std::function<void(Connection&)>;
  // The socket is listening before the thread starts, so a client may connect as soon as the
  // constructor returns; it waits in the listener's queue until accept takes it.
  explicit ScriptedServer(Script script)
      : socket_(std::filesystem::path(dir_.path()) / "run" / "korvendal-engine.sock") {
    auto l = kr::core::platform::listen_local({socket_});
    EXPECT_TRUE(l) << l.error().message;
    auto w = kr::core::platform::make_waker();
    EXPECT_TRUE(w);
    stop_ = std::move(*w);
    thread_ = std::thread([this, listener = std::move(*l), script = std::move(script)] {
      // Returns for a client or for a wake of stop_. Without a connection the thread ends here and
      // request_ stays empty.
      auto conn = listener->accept(*stop_);
      if (!conn || !*conn) return;
      // The request is read before the script runs; the deadline bounds the join in request() when
      // a client connects but sends nothing. The script runs even if no line came.
      auto line = read_ipc_line(**conn, std::chrono::steady_clock::now() + 5s);
      if (line && *line) request_ = **line;
      script(**conn);
    });
  }
  ~ScriptedServer() { request(); }
  const std::filesystem::path& socket() const { return socket_; }
  // The request line, once the script has run.
  std::string request() {
    // The wake ends an accept that no client has come to. Joining before the read matters because
    // the server thread writes request_; the joinable check lets the destructor call this again
    // after a test has.
    stop_->wake();
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  // Declared before socket_, whose initializer uses its path.
  kr::testing::TempDir dir_;
  std::filesystem::path socket_;
  std::shared_ptr<kr::core::platform::Waker> stop_;
  std::string request_;
  std::thread thread_;
};

ScriptedServer::Script reply_with(std::string bytes) {
  // The closure owns the bytes, since the script runs on the server's thread after this function
  // has returned.
  return [bytes = std::move(bytes)](Connection& c) { (void)c.write_all(bytes, std::chrono::steady_clock::now() + 5s); };
}

TEST(IpcClient, RepliesAreReadAsResultOrFailure) {
  struct Case {
    std::string reply;
    bool ok;
    std::string_view text;  // compact result, or the failure text (prefix)
  };
  // A non-null error wins over a result, and a null one counts as none. Column 21 in the trailing
  // characters case: the object takes 19 bytes, the space is the 20th and the x the 21st.
  const Case cases[] = {
      {"{\"id\":1,\"result\":{\"version\":\"3.0.7\"}}\n", true, R"({"version":"3.0.7"})"},
      {"{\"id\":424242,\"result\":{\"ok\":true}}\n", true, R"({"ok":true})"},  // another id is fine
      {"{\"id\":1}\n", true, "null"},
      {"{\"id\":1,\"result\":null,\"error\":null}", true, "null"},  // no line feed before the close
      {"{\"id\":1,\"result\":{\"ok\":true},\"error\":\"未知命令: x\"}\n", false, "未知命令: x"},
      {"{\"id\":0,\"error\":\"引擎正在退出\"}\r\n", false, "引擎正在退出"},
      {"{\"id\":1,\"result\":2} x\n", false, "解析响应失败: trailing characters at line 1 column 21"},
      {"{\"id\":1,\"res", false, "解析响应失败: EOF while parsing"},
      {"{\"result\":1}\n", false, "解析响应失败: missing field `id`"},
      {"{\"id\":1,\"error\":5}\n", false, "解析响应失败: invalid type: integer `5`, expected a string"},
      {"", false, "后台引擎关闭了连接"},
      {"{\"id\":1,\"error\":\"\xff\"}\n", false, "读取响应失败: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    // Each case needs a server of its own, as one serves a single connection.
    ScriptedServer server(reply_with(c.reply));
    auto r = send_engine_request("ping", Value(), 5s, server.socket());
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
    if (c.ok) {
      EXPECT_EQ(kr::core::json::write_compact(*r), c.text);
    } else {
      // rfind from position 0 can match only at the start, so the expected text may leave off the
      // tail of a parser message.
      EXPECT_EQ(r.error().message.rfind(c.text, 0), 0u) << r.error().message;
    }
  }
}

TEST(IpcClient, RequestIsOneCompactLineWithSortedParamsAndAFreshId) {
  Value params = Value::object();
  // Set in reverse alphabetical order, so the expected line tells sorting from insertion order.
  params["paused"] = true;
  params["minutes"] = 30;
  std::string first, second;
  {
    ScriptedServer server(reply_with("{\"id\":0,\"result\":{\"paused\":true}}\n"));
    ASSERT_TRUE(send_engine_request("pause", params, 5s, server.socket()));
    first = server.request();
  }
  {
    ScriptedServer server(reply_with("{\"id\":0}\n"));
    ASSERT_TRUE(send_engine_request("status", Value(), 5s, server.socket()));
    second = server.request();
  }
  // The ids are not known beforehand, so they are parsed out and put into the expected lines;
  // comparing whole lines then also catches stray spaces, extra fields or a missing line feed.
  auto a = parse_ipc_request(first);
  auto b = parse_ipc_request(second);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(first, "{\"id\":" + std::to_string(a->id) +
                       ",\"method\":\"pause\",\"params\":{\"minutes\":30,\"paused\":true}}\n");
  EXPECT_EQ(second, "{\"id\":" + std::to_string(b->id) + ",\"method\":\"status\",\"params\":null}\n");
  // The server answers with id 0 when it cannot parse a request, so a real request stays above it.
  EXPECT_GT(a->id, 0u);
  EXPECT_GT(b->id, a->id);
}

TEST(IpcClient, WithoutAnEngineItFailsAtOnce) {
  kr::testing::TempDir dir;
  const auto start = std::chrono::steady_clock::now();
  // The directory exists but holds no socket, hence the system's text for a missing file. The 1 s
  // bound below, against a 5 s time-out, shows that the client does not wait for an engine to
  // appear.
  auto r = send_engine_request("ping", Value(), 5s, std::filesystem::path(dir.path()) / "korvendal-engine.sock");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "无法连接后台引擎: No such file or directory");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(IpcClient, ASilentEngineTimesOutAndTheConnectionIsClosedAtTheDeadline) {
  // Written on the server's thread and read only after request() has joined it; declared before
  // the server so that it outlives that thread.
  std::optional<std::chrono::steady_clock::duration> closed_after;
  const auto start = std::chrono::steady_clock::now();
  ScriptedServer server([&](Connection& c) {
    auto w = kr::core::platform::make_waker();
    // The script never replies. If the client kept the connection open, this wait would run out
    // after 5 s and leave closed_after empty.
    if (w && c.wait_peer_gone(**w, std::chrono::steady_clock::now() + 5s) == Connection::Wait::peer_gone) {
      closed_after = std::chrono::steady_clock::now() - start;
    }
  });
  auto r = send_engine_request("spectrum", Value(), ipc_timeout::spectrum, server.socket());
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "连接后台引擎超时");
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
  server.request();
  ASSERT_TRUE(closed_after) << "the request thread hangs up when its caller gives up";
  EXPECT_LT(*closed_after, 2s);
}

TEST(IpcClient, AFullAcceptQueueIsBoundedByTheTimeOut) {
  // A listener with the shortest queue that nobody accepts on.
  kr::testing::TempDir dir;
  const auto socket = std::filesystem::path(dir.path()) / "korvendal-engine.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // At most one byte less than the array is copied into a zeroed struct, so the path stays
  // terminated.
  std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  std::vector<std::unique_ptr<Connection>> queued;
  kr::core::Result<std::unique_ptr<Connection>> c;
  // Fills the queue: each connection that succeeds is kept open in queued, and the first that
  // cannot get in within 50 ms ends the loop.
  while ((c = kr::core::platform::connect_local(socket, std::chrono::steady_clock::now() + 50ms)))
    queued.push_back(std::move(*c));
  // Makes sure the loop ended because the queue was full and not through some other error.
  ASSERT_EQ(c.error().code, std::errc::timed_out) << c.error().message;

  const auto start = std::chrono::steady_clock::now();
  // The time-out must cover connecting too, since this call never gets as far as sending its line.
  auto r = send_engine_request("ping", Value(), 200ms, socket);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "连接后台引擎超时");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ::close(fd);
}

}  // namespace
}  // namespace kr::engine
