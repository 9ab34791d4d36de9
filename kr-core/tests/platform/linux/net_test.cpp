// TCP and UDP sockets on loopback: what the lighting senders and the LAN
// share rely on beyond what their own tests reach: the host forms a connect
// takes, which of a read's two bounds runs out first, an accept that waits
// with nothing pending, a peer that has gone, and no socket left to a child.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "kr/core/platform/net.hpp"
#include "kr/testing/tcp_peer.hpp"
#include "kr/testing/wait.hpp"

namespace kr::core::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kr::testing::PeerConnection;
using kr::testing::TcpPeer;

// Reads until `n` bytes came, the peer closed or a read failed.
std::string read_up_to(TcpStream& stream, std::size_t n) {
  std::string out;
  std::array<char, 256> buffer{};
  while (out.size() < n) {
    auto got = stream.read_some(std::span(buffer.data(), std::min(buffer.size(), n - out.size())), Clock::now() + 5s);
    if (!got || *got == 0) break;
    out.append(buffer.data(), *got);
  }
  return out;
}

TEST(TcpConnectHosts, NamesLiteralsAndBracketedLiteralsReachThePeer) {
  struct Case {
    const char* host;
    const char* peer_address;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"localhost", "127.0.0.1"},
      {"::1", "::1"},
      // as a URL writes it
      {"[::1]", "::1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    TcpPeer peer(
        [](PeerConnection& p) {
          const std::string got = p.read_bytes(4);
          p.write("got " + got);
        },
        c.peer_address);
    auto stream = connect_tcp(c.host, peer.port(), 5s);
    ASSERT_TRUE(stream) << stream.error().system_text;
    ASSERT_TRUE((*stream)->write_all("ping"));
    EXPECT_EQ(read_up_to(**stream, 8), "got ping");
  }

  struct Failure {
    const char* host;
    const char* free_address;  // where the port is known to be free
    ConnectFailure::Stage stage;
  };
  const Failure failures[] = {
      {"127.0.0.1", "127.0.0.1", ConnectFailure::Stage::connect},
      {"[::1]", "::1", ConnectFailure::Stage::connect},
      {"", "127.0.0.1", ConnectFailure::Stage::resolve},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.host);
    auto refused = connect_tcp(f.host, kr::testing::unused_port(f.free_address), 5s);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().stage, f.stage);
    EXPECT_FALSE(refused.error().system_text.empty());
    if (f.stage == ConnectFailure::Stage::connect) {
      EXPECT_EQ(refused.error().system_text, "Connection refused");
    }
  }
}

TEST(TcpStreamReads, WhicheverOfTimeOutAndDeadlineComesFirstEndsTheWait) {
  std::atomic<bool> done{false};
  TcpPeer silent([&](PeerConnection& p) { kr::testing::wait_until([&] { return done.load() || p.stopping(); }, 30s); });
  struct Case {
    const char* what;
    std::chrono::milliseconds read_timeout;
    std::chrono::milliseconds deadline_in;  // 0: no deadline
  };
  const Case cases[] = {
      {"the deadline runs out first", 20s, 150ms},
      {"the read time-out runs out first", 150ms, 0ms},
      {"the read time-out within a far deadline", 150ms, 20s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto stream = connect_tcp("127.0.0.1", silent.port(), 5s);
    ASSERT_TRUE(stream) << stream.error().system_text;
    ASSERT_TRUE((*stream)->set_timeouts(c.read_timeout, 5s));
    std::array<char, 16> buffer{};
    const auto started = Clock::now();
    const Deadline deadline = c.deadline_in == 0ms ? Deadline::max() : started + c.deadline_in;
    auto got = (*stream)->read_some(buffer, deadline);
    const auto took = Clock::now() - started;
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().code, std::errc::timed_out) << got.error().message;
    EXPECT_GE(took, 150ms);
    EXPECT_LT(took, 10s);  // well before the longer bound
  }
  done = true;
}

TEST(TcpListenerAccept, WaitsItsTimeWithNonePendingThenTakesTheNext) {
  auto listener = listen_tcp("127.0.0.1", 8);
  ASSERT_TRUE(listener) << listener.error().message;
  ASSERT_TRUE((*listener)->set_non_blocking());
  auto port = (*listener)->port();
  ASSERT_TRUE(port);

  for (const auto wait : {150ms, 0ms, -5ms}) {
    SCOPED_TRACE(wait.count());
    const auto started = Clock::now();
    auto none = (*listener)->accept(wait);
    ASSERT_TRUE(none) << none.error().message;
    EXPECT_EQ(*none, nullptr);
    EXPECT_GE(Clock::now() - started, std::max(wait, 0ms));
  }

  auto client = connect_tcp("127.0.0.1", *port, 5s);
  ASSERT_TRUE(client) << client.error().system_text;
  auto accepted = (*listener)->accept(10s);
  ASSERT_TRUE(accepted) << accepted.error().message;
  ASSERT_NE(*accepted, nullptr);
  // Both ends are the same kind of stream: what one sends before its
  // half-close the other reads, then the end of the stream.
  ASSERT_TRUE((*client)->write_all("hello"));
  ASSERT_TRUE((*client)->shutdown_write());
  EXPECT_EQ(read_up_to(**accepted, 64), "hello");
  ASSERT_TRUE((*accepted)->write_all("back"));
  EXPECT_EQ(read_up_to(**client, 4), "back");
}

// A listener on loopback and both ends of one connection to it.
struct Connected {
  std::unique_ptr<TcpListener> listener;
  std::unique_ptr<TcpStream> client;
  std::unique_ptr<TcpStream> accepted;
};

Connected connect_on_loopback() {
  Connected out;
  auto listener = listen_tcp("127.0.0.1", 8);
  if (!listener) return out;
  out.listener = std::move(*listener);
  auto port = out.listener->port();
  auto client = connect_tcp("127.0.0.1", port.value_or(0), 5s);
  if (!client) return out;
  out.client = std::move(*client);
  if (auto accepted = out.listener->accept(10s)) out.accepted = std::move(*accepted);
  return out;
}

TEST(TcpStreamWrites, APeerThatHasGoneIsAnErrorNotASignal) {
  Connected c = connect_on_loopback();
  ASSERT_TRUE(c.accepted);
  c.accepted.reset();  // the peer closes with nothing read

  // The first write after the close may still be taken; the reset it draws
  // makes a later one fail, without SIGPIPE ending this process.
  const std::string piece(64 * 1024, 'x');
  Result<void> sent;
  for (int i = 0; i < 100 && sent; ++i) sent = c.client->write_all(piece);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().code == std::errc::broken_pipe || sent.error().code == std::errc::connection_reset)
      << sent.error().message;
}

// The socket descriptors this process has open now.
std::set<int> open_sockets() {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(entry.path(), ec);
    if (!ec && target.string().starts_with("socket:")) out.insert(std::stoi(entry.path().filename().string()));
  }
  return out;
}

TEST(NetSockets, NoneIsLeftToAProgramThisProcessStarts) {
  const std::set<int> before = open_sockets();
  const Connected c = connect_on_loopback();
  ASSERT_TRUE(c.accepted);
  auto probe = open_udp_probe();
  ASSERT_TRUE(probe);

  std::vector<int> made;
  for (int fd : open_sockets())
    if (!before.contains(fd)) made.push_back(fd);
  EXPECT_EQ(made.size(), 4u);  // listener, both ends, probe
  for (int fd : made) {
    const int flags = ::fcntl(fd, F_GETFD);
    ASSERT_GE(flags, 0) << fd;
    EXPECT_TRUE(flags & FD_CLOEXEC) << "descriptor " << fd << " would be inherited";
  }
}

}  // namespace
}  // namespace kr::core::platform
