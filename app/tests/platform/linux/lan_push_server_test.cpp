// The LAN share over real sockets, on 127.0.0.1 only: a raw client for the
// exact bytes, curl for what a browser sees.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "kr/app/online/lan_push.hpp"
#include "kr/core/platform/net.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A client socket; -1 with errno set when the connect failed.
class Client {
 public:
  // Connects at once and blocks until that succeeds or fails, so a caller looks at connected() and
  // error() straight after construction.
  Client(std::uint16_t port, const char* ip = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    ::inet_pton(AF_INET, ip, &addr.sin_addr);
    // The limit applies to each recv: against a server that stays silent, read_all gives up after
    // 10 s instead of hanging the whole run.
    const timeval tv{10, 0};  // no test waits this long for a byte
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      // Saved before the close, which may overwrite errno.
      error_ = errno;
      ::close(fd_);
      // Keeps the destructor from closing the same number again. The server's threads run in this
      // process and may have been given that descriptor meanwhile.
      fd_ = -1;
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the descriptor a second time; a test that needs many clients holds them by
  // unique_ptr.
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  int error() const { return error_; }
  // send may take only part of the data, so the rest goes round again. MSG_NOSIGNAL turns a write
  // to a closed connection into an error here, where SIGPIPE would end the test program. A failed
  // ASSERT leaves only this function, and the calling test goes on.
  void send_all(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      ASSERT_GT(n, 0) << std::strerror(errno);
      data.remove_prefix(static_cast<std::size_t>(n));
    }
  }
  // Ends the sending side alone: the server sees the end of the stream, while its answer can still
  // be read.
  void half_close() { ::shutdown(fd_, SHUT_WR); }
  // Everything up to the end of the stream; `reset` when it ended in a reset.
  std::string read_all(bool* reset = nullptr) {
    std::string out;
    char buffer[65536];
    // Zero is an orderly end and a negative result an error or the receive time-out; both return
    // what has arrived so far. Nothing looks at Content-Length, so this returns promptly only when
    // the server closes the connection after its answer.
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (reset != nullptr) *reset = n < 0 && errno == ECONNRESET;
      return out;
    }
  }
  // True when nothing has arrived and the stream has not ended.
  bool quiet() {
    // A zero time-out makes this a look, not a wait. End of stream and socket errors also make the
    // descriptor ready, so a result of 0 rules those out along with data.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 0;
  }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// One connection for each request. A failed connect is recorded as a test failure, so the empty
// string returned then cannot pass for the silent close that some tests expect.
std::string round_trip(std::uint16_t port, std::string_view request, bool* reset = nullptr) {
  Client c(port);
  EXPECT_TRUE(c.connected()) << std::strerror(c.error());
  if (!c.connected()) return {};
  c.send_all(request);
  return c.read_all(reset);
}

// Waits until nothing listens on the port any more.
bool becomes_refused(std::uint16_t port, std::chrono::milliseconds within = 3s) {
  const auto until = Clock::now() + within;
  // Polled, so a listener that closes shortly after the stop still passes. Only ECONNREFUSED
  // counts as gone; a connect that succeeds is dropped at once and tried again.
  while (Clock::now() < until) {
    Client c(port);
    if (!c.connected() && c.error() == ECONNREFUSED) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

std::uint16_t port_of(const LanPushInfo& info) {
  const std::string base = "http://127.0.0.1:";
  EXPECT_TRUE(info.share_url.starts_with(base)) << info.share_url;
  return static_cast<std::uint16_t>(std::stoi(info.share_url.substr(base.size())));
}

std::string slurp_binary(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Gives each test its own data folder with one wallpaper, "v1", and shares it on loopback through
// start(). The running share and its thread count belong to the process, not to the fixture, so
// TearDown has to bring both to rest before the next test.
class LanPushServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the config is saved below, so that the data folder lies in this test's
    // temporary directory and not in the user's home.
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    options_.probe.private_ipv4 = "127.0.0.1";
    options_.probe.public_ipv4 = "127.0.0.1";
    media_ = root() / "my wallpaper 极光.mp4";
    std::ofstream out(media_, std::ios::binary);
    // As 7 is odd, 256 bytes in a row take every value once (0, 7, 14 and so on), NUL and line
    // breaks included, which shows up any text handling on the way. The size, 300 * 1024 = 307200,
    // is the Content-Length the tests expect.
    for (int i = 0; i < 300 * 1024; ++i) out.put(static_cast<char>(i * 7));
    out.close();
    kr::core::WallpaperItem item;
    item.id = "v1";
    // Holds the characters that HTML needs escaped; the page test looks for their entities.
    item.title = "<b>\"Tom & Jerry\"</b>";
    item.path = media_;
    kr::core::Config config;
    config.settings.wallpaper_dir = (root() / "storage").string();
    config.wallpapers = {item};
    ASSERT_TRUE(kr::core::persist_config_locked(config));
  }
  void TearDown() override {
    stop_active_lan_push();
    // Connection threads can outlive the stop call. Waiting here keeps them out of the next test's
    // thread counts and lets them finish before the temporary directory goes.
    const auto until = Clock::now() + 10s;
    while (lan_push_live_threads() != 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(lan_push_live_threads(), 0u);
  }
  LanPushInfo start(std::chrono::milliseconds lifetime = 900s) {
    LanPushOptions options = options_;
    options.lifetime = lifetime;
    auto info = start_lan_push("v1", options);
    // EXPECT, because ASSERT works only in functions that return void.
    EXPECT_TRUE(info) << info.error().message;
    return info.value_or(LanPushInfo{});
  }
  fs::path root() const { return fs::path(dir_.path()); }

  LanPushOptions options_;
  fs::path media_;
  kr::testing::TempDir dir_;
};

TEST_F(LanPushServer, AnswersOnTheWireByteForByte) {
  const LanPushInfo info = start();
  const std::uint16_t port = port_of(info);
  const std::string share = "/share/" + info.token;
  const std::string file = "/file/" + info.token;
  // The token reversed has the right length and the right characters, so only a real comparison
  // can turn it down.
  const std::string wrong = "/share/" + std::string(info.token.rbegin(), info.token.rend());
  // Near misses: a query string, a trailing slash and an empty token must all get the same bytes
  // as an unknown path, so the reply does not tell how close a guess was.
  for (const std::string& path : {std::string("/"), share + "?from=qr", wrong, file + "/", std::string("/share/")}) {
    EXPECT_EQ(round_trip(port, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"), kLanPushNotFound) << path;
  }

  const std::string page = round_trip(port, "GET " + share + " HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "));
  EXPECT_NE(page.find("&lt;b&gt;&quot;Tom &amp; Jerry&quot;&lt;/b&gt;"), std::string::npos);
  // HEAD gets the body too; a request line cut short by the end of the stream
  // is served like a whole one.
  EXPECT_EQ(round_trip(port, "HEAD " + share + " HTTP/1.1\r\n\r\n"), page);
  Client cut(port);
  cut.send_all("GET " + share);
  cut.half_close();
  EXPECT_EQ(cut.read_all(), page);
  // A request line that is not UTF-8: closed without a word.
  EXPECT_EQ(round_trip(port, "GET /\xFF HTTP/1.1\r\n\r\n"), "");
}

TEST_F(LanPushServer, APostWithABodyStillGetsTheWholeFileWithoutAReset) {
  const LanPushInfo info = start();
  const std::string body(512 * 1024, 'p');
  // Starts as true so that the check below also proves that read_all set it. Closing a TCP socket
  // with unread input sends a reset, which can discard answer bytes the client has not read yet;
  // the 512 KiB body makes that show if the server leaves it unread.
  bool reset = true;
  const std::string answer = round_trip(
      port_of(info),
      "POST /file/" + info.token + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      &reset);
  EXPECT_FALSE(reset);
  const std::string content = slurp_binary(media_);
  // Guards the subtraction below, which would wrap round for an answer shorter than the file.
  ASSERT_GT(answer.size(), content.size());
  EXPECT_EQ(answer.substr(answer.size() - content.size()), content);
  EXPECT_NE(answer.find("Content-Length: 307200\r\n"), std::string::npos);
}

TEST_F(LanPushServer, CurlSavesTheFileUnderItsSafeName) {
  const LanPushInfo info = start();
  const fs::path headers = root() / "headers.txt";
  const fs::path saved = root() / "saved.bin";
  // The noproxy option keeps a proxy set in the environment from taking the loopback request.
  auto run = kr::testing::run_program(
      {"curl", "-sS", "--noproxy", "*", "-D", headers.string(), "-o", saved.string(), info.file_url});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(slurp_binary(saved), slurp_binary(media_));
  // Each replaced character gives one underscore, not each byte: the second space and the two
  // Chinese characters become three, although those two take six bytes in UTF-8.
  EXPECT_EQ(kr::testing::slurp(headers.string()),
            "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 307200\r\n"
            "Content-Disposition: attachment; filename=\"my_wallpaper___.mp4\"\r\nConnection: close\r\n\r\n");

  const fs::path page = root() / "page.html";
  run = kr::testing::run_program({"curl", "-sS", "--noproxy", "*", "-o", page.string(), info.share_url});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  const std::string html = kr::testing::slurp(page.string());
  // The page keeps the real name, unlike the download header; 307200 / 1024 gives the 300 KB.
  EXPECT_NE(html.find("文件：my wallpaper 极光.mp4（300 KB）"), std::string::npos);
  EXPECT_NE(html.find("href=\"/file/" + info.token + "\""), std::string::npos);
}

TEST_F(LanPushServer, ASecondStartStopsTheFirstAndStopEndsIt) {
  const LanPushInfo first = start();
  const LanPushInfo second = start();
  EXPECT_NE(port_of(first), port_of(second));
  EXPECT_NE(first.token, second.token);
  EXPECT_TRUE(becomes_refused(port_of(first)));
  // A token is good for its own share only: the old link fails on the new port too.
  EXPECT_EQ(round_trip(port_of(second), "GET /share/" + first.token + " HTTP/1.1\r\n\r\n"), kLanPushNotFound);
  EXPECT_TRUE(
      round_trip(port_of(second), "GET /share/" + second.token + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200 OK"));

  EXPECT_EQ(stop_lan_push(), "null");
  EXPECT_TRUE(becomes_refused(port_of(second)));
  EXPECT_EQ(stop_lan_push(), "null");  // nothing runs: still null, nothing happens
}

TEST_F(LanPushServer, EndsByItselfAtItsLifetime) {
  const LanPushInfo info = start(150ms);
  EXPECT_TRUE(round_trip(port_of(info), "GET /share/" + info.token + " HTTP/1.1\r\n\r\n").starts_with("HTTP/1.1 200"));
  // Nothing has called a stop by now, so the refusal can come only from the lifetime running out.
  EXPECT_TRUE(becomes_refused(port_of(info)));
  const auto until = Clock::now() + 3s;
  while (lan_push_live_threads() != 0 && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(lan_push_live_threads(), 0u);
  stop_active_lan_push();  // the flag of the share that timed out: no effect
}

TEST_F(LanPushServer, ConnectionsBeyondTheCapAreClosedAtOnce) {
  const LanPushInfo info = start();
  const std::uint16_t port = port_of(info);
  std::vector<std::unique_ptr<Client>> idle;
  for (std::size_t i = 0; i < kLanPushMaxConnections; ++i) {
    idle.push_back(std::make_unique<Client>(port));
    ASSERT_TRUE(idle.back()->connected());
  }
  const auto until = Clock::now() + 5s;
  // The kernel completes a connect before the server accepts it, so connected() does not prove
  // that a slot is taken. The thread count does; without this wait an extra client below could
  // still find a free slot.
  while (lan_push_live_threads() < kLanPushMaxConnections + 1 && Clock::now() < until) {
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(lan_push_live_threads(), kLanPushMaxConnections + 1);  // with the accept thread
  for (int extra = 0; extra < 8; ++extra) {
    Client c(port);
    ASSERT_TRUE(c.connected());
    c.send_all("GET /share/" + info.token + " HTTP/1.1\r\n\r\n");
    // Turned away without even a status line, although a valid request was sent.
    EXPECT_EQ(c.read_all(), "") << extra;
  }
  for (auto& c : idle) EXPECT_TRUE(c->quiet());  // still served, still waiting for their requests
  idle.clear();
  // Once they are gone, new requests are served again.
  std::string page;
  const auto again = Clock::now() + 10s;
  // The server notices the closed clients only after a while, and until then a new request may
  // still come back empty; hence the retries.
  while (!page.starts_with("HTTP/1.1 200") && Clock::now() < again) {
    page = round_trip(port, "GET /share/" + info.token + " HTTP/1.1\r\n\r\n");
  }
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK"));
}

TEST_F(LanPushServer, ListensOnTheDetectedAddressAlone) {
  const LanPushInfo info = start();
  EXPECT_EQ(info.lan_ip, "127.0.0.1");
  Client other(port_of(info), "127.0.0.2");  // loopback too, but not the address listened on
  EXPECT_FALSE(other.connected());
  EXPECT_EQ(other.error(), ECONNREFUSED);
}

TEST(LanPushSockets, AddressProbeAndListenerOnLoopback) {
  LanProbeTargets loopback;
  loopback.private_ipv4 = "127.0.0.1";
  loopback.public_ipv4 = "127.0.0.1";
  EXPECT_EQ(detect_lan_ipv4(loopback), "127.0.0.1");
  LanProbeTargets unreachable;  // broadcast without permission: both connects fail
  unreachable.private_ipv4 = "255.255.255.255";
  unreachable.public_ipv4 = "255.255.255.255";
  // With neither target reachable, detection falls back to loopback.
  EXPECT_EQ(detect_lan_ipv4(unreachable), "127.0.0.1");

  auto probe = kr::core::platform::open_udp_probe();
  ASSERT_TRUE(probe);
  EXPECT_FALSE((*probe)->connect("255.255.255.255", 80));
  EXPECT_FALSE((*probe)->connect("not an address", 80));
  // Connecting a UDP socket sends nothing; it only picks the route and with it the local address,
  // so nobody has to listen on port 80. The two failures above leave the probe usable.
  ASSERT_TRUE((*probe)->connect("127.0.0.1", 80));
  auto local = (*probe)->local_address();
  ASSERT_TRUE(local);
  EXPECT_TRUE(local->ipv4);
  EXPECT_EQ(local->text, "127.0.0.1");

  EXPECT_FALSE(kr::core::platform::listen_tcp("192.0.2.1", 128));  // not this machine's address
  auto listener = kr::core::platform::listen_tcp("127.0.0.1", 128);
  ASSERT_TRUE(listener);
  ASSERT_TRUE((*listener)->set_non_blocking());
  auto port = (*listener)->port();
  ASSERT_TRUE(port);
  // Nobody waiting is no error: the call succeeds and holds a null connection, so callers have to
  // check both.
  auto none = (*listener)->accept(0ms);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);

  Client c(*port);
  ASSERT_TRUE(c.connected());
  c.send_all("hi");
  auto accepted = (*listener)->accept(5s);
  ASSERT_TRUE(accepted);
  ASSERT_NE(*accepted, nullptr);
  ASSERT_TRUE((*accepted)->set_timeouts(50ms, 1s));
  char buffer[8];
  // With no overall deadline, only the 50 ms set on the socket can end the second read.
  const auto no_deadline = kr::core::platform::Deadline::max();
  auto n = (*accepted)->read_some(buffer, no_deadline);
  ASSERT_TRUE(n);  // the accepted connection waits for data although the listener does not
  EXPECT_EQ(std::string_view(buffer, *n), "hi");
  EXPECT_FALSE((*accepted)->read_some(buffer, no_deadline));  // nothing more: the read time-out
  // Ends the stream towards the client, so its read_all returns at once, and empty, as nothing was
  // sent to it.
  EXPECT_TRUE((*accepted)->shutdown_write());
  EXPECT_EQ(c.read_all(), "");
}

}  // namespace
}  // namespace kr::app
