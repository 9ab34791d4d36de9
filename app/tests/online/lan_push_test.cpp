/*
 * Checks an HTTP share of one wallpaper file layer by layer, from its text helpers up to the
 * command that starts it. Scripted connections, probes and listeners take the place of sockets, so
 * request handling, address choice and the accept loop run without a network, and a fake's record
 * shows the order in which it was used. The command tests at the end save a library in a temporary
 * folder and start real server threads. Those threads are counted by lan_push_live_threads(), so a
 * test that leaves some running must see the count fall to zero before its objects go away.
 */
#include "kr/app/online/lan_push.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "kr/core/json/json.hpp"
#include "kr/core/package/package.hpp"
#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"

namespace kr::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kr::core::Result;
namespace net = kr::core::platform;

// Ten lower-case hex digits, the shape is_token() demands of real tokens. The request strings
// below spell the value out, so changing it here means changing them too.
constexpr std::string_view kToken = "0123abcdef";

// A scripted connection: each read hands out the next chunk (an empty
// optional is a read error); after the script, the end of the stream. Every
// call is logged, so a test can see what was read before the answer.
class FakeConnection final : public net::TcpStream {
 public:
  explicit FakeConnection(std::vector<std::optional<std::string>> chunks = {}) {
    for (auto& c : chunks) chunks_.push_back(std::move(c));
  }

  Result<void> set_timeouts(std::chrono::milliseconds read, std::chrono::milliseconds write) override {
    read_timeout = read;
    write_timeout = write;
    return {};
  }
  // A result of 0 means the end of the stream. A scripted empty string therefore also reads as an
  // end, because it copies nothing and is then dropped.
  Result<std::size_t> read_some(std::span<char> buffer, net::Deadline) override {
    log.push_back('r');
    if (chunks_.empty()) return 0;
    std::optional<std::string>& front = chunks_.front();
    if (!front) {
      chunks_.pop_front();
      return kr::core::fail("Connection timed out");
    }
    // A chunk larger than the buffer is handed out over several reads; the rest stays at the front
    // of the queue. This lets a test measure exactly how many bytes the handler asked for.
    const std::size_t n = std::min(buffer.size(), front->size());
    std::copy_n(front->data(), n, buffer.data());
    bytes_read += n;
    front->erase(0, n);
    if (front->empty()) chunks_.pop_front();
    return n;
  }
  Result<void> write_all(std::string_view data) override {
    // Only the first write fixes this number, so it stays the count of bytes read before the
    // answer began, whatever is read afterwards.
    if (!read_before_answer) read_before_answer = bytes_read;
    log.push_back('w');
    // Sizes are recorded before the failure check, so a write that fails still counts in both the
    // log and this list.
    writes.push_back(data.size());
    // With the default of SIZE_MAX this does not trigger. With a limit set, the part that still
    // fits is kept, as on a connection that breaks midway; since the written text never grows past
    // the limit, the subtraction below cannot wrap.
    if (written.size() + data.size() > fail_writes_after) {
      written.append(data.substr(0, fail_writes_after - written.size()));
      return kr::core::fail("Broken pipe");
    }
    written.append(data);
    return {};
  }
  Result<void> shutdown_write() override {
    log.push_back('s');
    return {};
  }

  std::size_t unread_chunks() const { return chunks_.size(); }

  std::string written;
  std::vector<std::size_t> writes;
  std::string log;  // r = read, w = write, s = half-close
  std::size_t bytes_read = 0;
  std::optional<std::size_t> read_before_answer;
  std::size_t fail_writes_after = SIZE_MAX;
  std::chrono::milliseconds read_timeout{0}, write_timeout{0};

 private:
  std::deque<std::optional<std::string>> chunks_;
};

class LanShareFiles : public ::testing::Test {
 protected:
  fs::path root() const { return fs::path(dir_.path()); }
  fs::path write_file(const std::string& name, std::size_t size) {
    const fs::path p = root() / name;
    std::ofstream out(p, std::ios::binary);
    // The pattern repeats every 23 bytes, which does not divide the 65536 of a piece: the second
    // piece starts at 'j' (65536 % 23 = 9) and the third at 's'. A piece sent twice or out of
    // order therefore changes the body.
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>('a' + i % 23));
    return p;
  }
  // The size is taken from the disk here and throws if the file is missing, so a test about a
  // vanished file must build its share first and remove the file afterwards.
  LanShare share_of(const fs::path& p, std::string title = "极光") {
    return LanShare{p, p.filename().string(), std::move(title), std::string(kToken), fs::file_size(p)};
  }
  // Runs one whole request against a fresh connection and returns only the bytes written. Tests
  // that need the log, the timeouts or the write sizes build their own FakeConnection instead.
  std::string serve(const LanShare& share, std::vector<std::optional<std::string>> chunks) {
    FakeConnection c(std::move(chunks));
    handle_lan_push_connection(share, c);
    return c.written;
  }
  kr::testing::TempDir dir_;
};

// The body comes from lan_push_page() itself, so comparisons with this text check the status line,
// the headers and the routing, while the page's content has its own test. Content-Length counts
// UTF-8 bytes, not characters.
std::string page_answer(const LanShare& share) {
  const std::string page = lan_push_page(share);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + page;
}

TEST(LanPushText, EscapesTheFiveCharactersInOrder) {
  EXPECT_EQ(html_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(html_escape("&lt;"), "&amp;lt;");  // ampersands first: nothing is escaped twice
  EXPECT_EQ(html_escape("壁纸"), "壁纸");
}

TEST(LanPushText, SizeTextAroundItsBoundaries) {
  // Below 1 MiB the size is cut down to whole KiB but never below 1, so 2047 gives 1 and 1048575
  // gives 1023. From 1 MiB on it has one decimal, and there is no larger unit: 5 TiB is 5 *
  // 1048576 = 5242880.0 MB.
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "1 KB"},
      {1023, "1 KB"},
      {2047, "1 KB"},
      {2048, "2 KB"},
      {1048575, "1023 KB"},
      {1048576, "1.0 MB"},
      {1048576 + 104857, "1.1 MB"},  // 1.09999... rounds up
      {1572864, "1.5 MB"},
      {1310720, "1.2 MB"},  // exactly 1.25: a tie goes to the even digit
      {524288000, "500.0 MB"},
      {5ull << 40, "5242880.0 MB"},
  };
  for (const auto& [size, text] : cases) EXPECT_EQ(lan_push_size_text(size), text) << size;
}

TEST(LanPushText, DownloadNameKeepsOnlySafeAsciiCharacters) {
  // The result goes into a quoted header value, so characters outside the permitted ASCII set are
  // replaced one for one, while an empty name gets a fixed fall-back.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"wallpaper-1_a.MP4", "wallpaper-1_a.MP4"},
      {"my wallpaper.mp4", "my_wallpaper.mp4"},
      {"极光 壁纸.webm", "_____.webm"},   // one "_" per character, not per byte
      {"a\"b;c\r\n.png", "a_b_c__.png"},  // nothing can break out of the header
      {"\U0001F600.jpg", "_.jpg"},
      {"", "korvendal-media"},
  };
  for (const auto& [name, download] : cases) EXPECT_EQ(lan_push_download_name(name), download) << name;
}

TEST(LanPushText, ContentTypeByLowerCasedEnding) {
  // Only the last ending counts, and it needs its dot: "mp4" alone and "a.mp4.txt" both get the
  // general binary type.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a.mp4", "video/mp4"},
      {"a.M4V", "video/mp4"},
      {"a.webm", "video/webm"},
      {"a.MKV", "video/x-matroska"},
      {"a.mov", "video/quicktime"},
      {"a.PNG", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.JPEG", "image/jpeg"},
      {"a.webp", "image/webp"},
      {"a.krp", "application/octet-stream"},
      {"mp4", "application/octet-stream"},
      {"a.mp4.txt", "application/octet-stream"},
      {"\u0130.PNG", "image/png"},  // full Unicode lower-casing of the rest does not shift the ending
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(lan_push_content_type(name), type) << name;
}

TEST(LanPushText, PageShowsEscapedNamesAndLinksTheFile) {
  // Both the title and the file name carry markup, because each lands in the page by itself, the
  // name in the text as well as in an attribute. The size 3 << 20 is exactly 3 MiB and must show
  // as 3.0 MB.
  const LanShare share{"/x", "a \"<b>\" & c.mp4", "<script>alert(1)</script>", std::string(kToken), 3 << 20};
  const std::string page = lan_push_page(share);
  EXPECT_EQ(page.find("<script>"), std::string::npos);
  EXPECT_NE(page.find("<strong>&lt;script&gt;alert(1)&lt;/script&gt;</strong>"), std::string::npos);
  EXPECT_NE(page.find("文件：a &quot;&lt;b&gt;&quot; &amp; c.mp4（3.0 MB）"), std::string::npos);
  EXPECT_NE(page.find("href=\"/file/0123abcdef\" download=\"a &quot;&lt;b&gt;&quot; &amp; c.mp4\""), std::string::npos);
  EXPECT_NE(page.find("<html lang=\"zh-CN\">"), std::string::npos);
  EXPECT_NE(page.find("<title>Korvendal 手机壁纸接收</title>"), std::string::npos);
  EXPECT_NE(page.find("立即保存到手机"), std::string::npos);
  // Loose bounds on the byte size: they catch a page that lost a large part or grew unexpectedly,
  // yet leave room for small changes of wording.
  EXPECT_GT(page.size(), 1300u);
  EXPECT_LT(page.size(), 2200u);
}

TEST(LanPushInfoJson, KeysInTheirFixedOrder) {
  // The size 2^40 does not fit in 32 bits, so a narrowing or a switch to exponent notation would
  // show up in the expected digits. Quotes in the file name must be escaped, while Chinese text
  // stays as plain UTF-8.
  const LanPushInfo info{"http://10.0.0.2:5000/share/t",
                         "http://10.0.0.2:5000/file/t",
                         "10.0.0.2",
                         "t",
                         "a \"b\".mp4",
                         1ull << 40,
                         "极光"};
  EXPECT_EQ(write_lan_push_info_json(info),
            "{\"shareUrl\":\"http://10.0.0.2:5000/share/t\",\"fileUrl\":\"http://10.0.0.2:5000/file/t\","
            "\"lanIp\":\"10.0.0.2\",\"token\":\"t\",\"fileName\":\"a \\\"b\\\".mp4\","
            "\"fileSize\":1099511627776,\"title\":\"极光\"}");
  // No share is started in this test, so stopping has to answer null even when there is nothing to
  // stop.
  EXPECT_EQ(stop_lan_push(), "null");
}

TEST_F(LanShareFiles, RequestsThatAreNotOursGetTheExact404) {
  const LanShare share = share_of(write_file("a.mp4", 10));
  const std::string cases[] = {
      "GET / HTTP/1.1\r\n\r\n",
      "GET /share/0123abcdee HTTP/1.1\r\n\r\n",      // another token
      "GET /share/0123ABCDEF HTTP/1.1\r\n\r\n",      // case counts
      "GET /share/0123abcdef?x=1 HTTP/1.1\r\n\r\n",  // the query is part of the path
      "GET /share/0123abcde HTTP/1.1\r\n\r\n",
      "GET /share/0123abcdef0 HTTP/1.1\r\n\r\n",
      "GET /share/0123abcdef/ HTTP/1.1\r\n\r\n",
      "GET /file/ HTTP/1.1\r\n\r\n",
      "GET //share/0123abcdef HTTP/1.1\r\n\r\n",
      "GET\r\n\r\n",  // no second word
      "",             // the stream ended at once
  };
  // The empty request is an orderly end of the stream and still gets the 404. A read that fails
  // gets no answer at all, which BadRequestLinesGetNoAnswerAtAll checks.
  for (const std::string& request : cases) {
    EXPECT_EQ(serve(share, {request}), kLanPushNotFound) << request;
  }
}

TEST_F(LanShareFiles, AnyMethodAndAnyWhiteSpaceReachesTheRoutes) {
  const LanShare share = share_of(write_file("a.mp4", 10));
  // This answer is the reference for the POST case below, so it must be right before anything is
  // compared with it; its headers are checked in full by FileAnswerHeadersAndPieces.
  const std::string file_answer = serve(share, {"GET /file/0123abcdef HTTP/1.1\r\n\r\n"});
  ASSERT_TRUE(file_answer.ends_with("\r\n\r\nabcdefghij")) << file_answer;
  struct Case {
    std::string request;
    std::string answer;
  };
  // Only the second word of the request line decides the route. Words may be split by a tab or by
  // the ideographic space U+3000, lines may end in a bare line feed, and the method and body are
  // ignored.
  const Case cases[] = {
      {"HEAD /share/0123abcdef HTTP/1.1\r\n\r\n", page_answer(share)},  // body included
      {"POST /file/0123abcdef HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc", file_answer},
      {"BREW /share/0123abcdef\r\n\r\n", page_answer(share)},
      {"GET\t/share/0123abcdef\tHTTP/1.1\r\n\r\n", page_answer(share)},
      {"GET\u3000/share/0123abcdef HTTP/1.1\n\n", page_answer(share)},
      {"GET /share/0123abcdef HTTP/1.1", page_answer(share)},  // no line feed: the end of the stream ends it
  };
  for (const Case& c : cases) EXPECT_EQ(serve(share, {c.request}), c.answer) << c.request;
}

TEST_F(LanShareFiles, BadRequestLinesGetNoAnswerAtAll) {
  const LanShare share = share_of(write_file("a.mp4", 10));
  // The limit includes the line ending. A run of exactly kLanPushMaxRequestLine bytes with no line
  // feed is already too long, although a shorter line without one is accepted at the end of the
  // stream.
  const std::vector<std::optional<std::string>> cases[] = {
      {"GET /share/0123abcdef\xFF HTTP/1.1\r\n\r\n"},  // not UTF-8
      {"GET /\xC0\xAF HTTP/1.1\r\n\r\n"},              // overlong form
      {std::nullopt},                                  // the read failed
      {"GET /share/0123abcdef", std::nullopt},         // failed before the line ended
      {std::string(kLanPushMaxRequestLine, 'a')},      // too long
      {"GET /" + std::string(kLanPushMaxRequestLine, 'a') + "\r\n\r\n"},
  };
  for (const auto& chunks : cases) {
    // The script is copied into the connection, so the original chunk is still there for the
    // failure message.
    FakeConnection c(chunks);
    handle_lan_push_connection(share, c);
    EXPECT_EQ(c.written, "") << (chunks[0] ? chunks[0]->substr(0, 40) : "(error)");
    EXPECT_EQ(c.log.find('s'), std::string::npos);
  }
  // The longest line that fits is still served.
  const std::string longest = "GET /" + std::string(kLanPushMaxRequestLine - 7, 'a') + "\r\n";
  ASSERT_EQ(longest.size(), kLanPushMaxRequestLine);
  EXPECT_EQ(serve(share, {longest, "\r\n"}), kLanPushNotFound);
}

TEST_F(LanShareFiles, HeadersAreReadBeforeTheAnswerAndTheRestAfterTheHalfClose) {
  const LanShare share = share_of(write_file("a.mp4", 10));
  // The blank line that ends the headers is split after a carriage return, so the handler has to
  // recognise it across two reads. The last two chunks follow the headers and must not be read
  // before the answer.
  FakeConnection c({"GET /share/0123abcdef HTTP/1.1\r\nHost: x\r\n", "Accept: */*\r\n", "User-Agent: phone\r", "\n\r\n",
                    "POSTED BODY", "MORE"});
  handle_lan_push_connection(share, c);
  EXPECT_EQ(c.written, page_answer(share));
  EXPECT_EQ(c.read_timeout, 5s);
  EXPECT_EQ(c.write_timeout, 30s);
  // Four reads for the line and the headers, the answer, the half-close, then
  // reads up to the end of the stream.
  EXPECT_EQ(c.log, "rrrrwsrrr");
  EXPECT_EQ(c.unread_chunks(), 0u);
}

TEST_F(LanShareFiles, EndlessHeadersAreReadOnlyUpToTheirBound) {
  const LanShare share = share_of(write_file("a.mp4", 10));
  std::vector<std::optional<std::string>> chunks{"GET /share/0123abcdef HTTP/1.1\r\n"};
  const std::string header = "X-Filler: " + std::string(1000, 'x') + "\r\n";
  // Each header is 10 + 1000 + 2 = 1012 bytes, 40480 in all, and no blank line ever comes. The
  // bound has to lie below that total for the check at the end to hold.
  for (int i = 0; i < 40; ++i) chunks.push_back(header);
  FakeConnection c(chunks);
  handle_lan_push_connection(share, c);
  EXPECT_EQ(c.written, page_answer(share));
  ASSERT_TRUE(c.read_before_answer);
  // The match is exact, so the handler must shrink its last read to what the bound still allows,
  // even in the middle of a chunk. The request line is not charged against the header bound.
  EXPECT_EQ(*c.read_before_answer, chunks[0]->size() + kLanPushMaxHeaderBytes);
}

TEST_F(LanShareFiles, HeadersThatTimeOutStillGetTheAnswer) {
  const LanShare share = share_of(write_file("a.mp4", 10));
  // Once the request line is complete, the headers no longer decide anything, so a read error
  // among them is tolerated. The same error before the line ends would leave the client without an
  // answer.
  EXPECT_EQ(serve(share, {"GET /share/0123abcdef HTTP/1.1\r\nHost: x\r\n", std::nullopt}), page_answer(share));
}

TEST_F(LanShareFiles, FileAnswerHeadersAndPieces) {
  const fs::path p = write_file("my wallpaper 极光.MP4", 3 * kLanPushPieceBytes + 100);
  const LanShare share = share_of(p);
  FakeConnection c({"GET /file/0123abcdef HTTP/1.1\r\n\r\n"});
  handle_lan_push_connection(share, c);
  // 3 * 65536 + 100 gives the length 196708. In the download name the space and the two Chinese
  // characters each become one underscore, hence three in a row before the ending.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: 196708\r\n"
      "Content-Disposition: attachment; filename=\"my_wallpaper___.MP4\"\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(c.written.substr(0, head.size()), head);
  std::ifstream in(p, std::ios::binary);
  const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(c.written.substr(head.size()), body);
  ASSERT_EQ(c.writes.size(), 5u);  // the head, then pieces of at most 64 KiB
  EXPECT_EQ(c.writes[1], kLanPushPieceBytes);
  EXPECT_EQ(c.writes[4], 100u);
  // The last piece, the half-close, then one read that finds the end of the stream.
  EXPECT_EQ(c.log.substr(c.log.size() - 3), "wsr");
}

TEST_F(LanShareFiles, FileThatWentAwayIs404AndAFailedWriteEndsTheAnswer) {
  const fs::path p = write_file("gone.png", 10);
  const LanShare gone = share_of(p);
  fs::remove(p);
  EXPECT_EQ(serve(gone, {"GET /file/0123abcdef HTTP/1.1\r\n\r\n"}), kLanPushNotFound);
  // The page still shows what was shared at the start.
  EXPECT_EQ(serve(gone, {"GET /share/0123abcdef HTTP/1.1\r\n\r\n"}), page_answer(gone));

  const LanShare big = share_of(write_file("big.webp", 4 * kLanPushPieceBytes));
  FakeConnection c({"GET /file/0123abcdef HTTP/1.1\r\n\r\n"});
  // The head is well under 200 bytes, so it fits together with the first piece of 65536, while the
  // second piece crosses the limit. Three write calls are recorded because the failing one counts
  // too.
  c.fail_writes_after = 200 + kLanPushPieceBytes;
  handle_lan_push_connection(big, c);
  EXPECT_EQ(c.writes.size(), 3u);                 // the head, one piece, the piece that failed
  EXPECT_EQ(c.log.find('s'), std::string::npos);  // nothing more on a broken connection
}

// A probe that answers from a script.
class FakeProbe final : public net::UdpProbe {
 public:
  std::vector<std::string> connected;
  bool private_ok = true, public_ok = true;
  Result<LocalAddress> local = LocalAddress{true, "192.168.1.23"};

  Result<void> connect(std::string_view ipv4, std::uint16_t port) override {
    connected.push_back(std::string(ipv4) + ":" + std::to_string(port));
    // The first connect answers for the private target and a later one for the public target, so
    // this fake relies on the private target being tried first.
    const bool ok = connected.size() == 1 ? private_ok : public_ok;
    if (!ok) return kr::core::fail("Network is unreachable");
    return {};
  }
  // The answer does not depend on whether a connect succeeded. A case can therefore offer a usable
  // address after two failures and show that it is not taken.
  Result<LocalAddress> local_address() override { return local; }
};

TEST(LanAddress, PicksTheLocalIpv4AddressElseLoopback) {
  LanProbeTargets targets;
  targets.private_ipv4 = "10.1.1.1";
  targets.public_ipv4 = "203.0.113.9";
  struct Case {
    bool private_ok, public_ok;
    Result<net::UdpProbe::LocalAddress> local;
    std::string expected;
    std::size_t connects;
  };
  using Local = net::UdpProbe::LocalAddress;
  // The second target is tried only when connecting to the first fails. A loopback address, an
  // IPv6 address or a failed address query after a successful connect leads straight to the
  // loopback result, which is why those cases expect one connect.
  const Case cases[] = {
      {true, true, Local{true, "192.168.1.23"}, "192.168.1.23", 1},
      {false, true, Local{true, "10.0.0.7"}, "10.0.0.7", 2},  // the public target as fall-back
      {false, false, Local{true, "10.0.0.7"}, "127.0.0.1", 2},
      {true, true, Local{true, "127.0.0.1"}, "127.0.0.1", 1},
      {true, true, Local{true, "127.8.9.10"}, "127.0.0.1", 1},  // all of 127.0.0.0/8
      {true, true, Local{true, "128.0.0.1"}, "128.0.0.1", 1},
      {true, true, Local{false, "fe80::1"}, "127.0.0.1", 1},
      {true, true, kr::core::fail("Bad file descriptor"), "127.0.0.1", 1},
  };
  for (const Case& c : cases) {
    FakeProbe probe;
    probe.private_ok = c.private_ok;
    probe.public_ok = c.public_ok;
    probe.local = c.local;
    EXPECT_EQ(detect_lan_ipv4(probe, targets), c.expected);
    ASSERT_EQ(probe.connected.size(), c.connects);
    // Connecting a UDP socket sends no packet; it only makes the system choose a route and with it
    // a local address. Nothing has to listen on port 80 of the target.
    EXPECT_EQ(probe.connected[0], "10.1.1.1:80");
    if (c.connects == 2) {
      EXPECT_EQ(probe.connected[1], "203.0.113.9:80");
    }
  }
  EXPECT_EQ(LanProbeTargets().private_ipv4, "192.168.1.1");
  EXPECT_FALSE(LanProbeTargets().public_ipv4.empty());
}

// Connections whose first read waits until the test lets them go.
class Gate {
 public:
  // Arrivals are only counted up, and the gate never closes again, so a thread that arrives after
  // open() passes straight through.
  void wait() {
    std::unique_lock lock(m_);
    ++waiting_;
    // Both kinds of waiter share one condition variable but wait for different things. Waking a
    // single thread could pick a connection instead of the test, so all are woken.
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  void wait_for_waiting(int n) {
    std::unique_lock lock(m_);
    // The time limit turns a missing thread into a test failure instead of a hang. A failed
    // assertion leaves only this function, so the caller carries on and can still open the gate.
    ASSERT_TRUE(cv_.wait_for(lock, 10s, [&] { return waiting_ >= n; }));
  }
  void open() {
    const std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int waiting_ = 0;
  bool open_ = false;
};

// Keeps its server thread busy until the gate opens, then reports the end of the stream. It holds
// only a reference, so the gate must outlive every thread that serves such a connection.
class GatedConnection final : public net::TcpStream {
 public:
  explicit GatedConnection(Gate& gate) : gate_(gate) {}
  Result<void> set_timeouts(std::chrono::milliseconds, std::chrono::milliseconds) override { return {}; }
  Result<std::size_t> read_some(std::span<char>, net::Deadline) override {
    gate_.wait();
    return 0;
  }
  Result<void> write_all(std::string_view) override { return {}; }
  Result<void> shutdown_write() override { return {}; }

 private:
  Gate& gate_;
};

// What a fake listener saw; it outlives the listener.
struct ListenerRecord {
  bool destroyed = false;
  std::vector<std::chrono::milliseconds> waits;
};

// Hands out `pending` connections, then none (taking the wait it was given)
// or, when asked, an accept error.
class FakeListener final : public net::TcpListener {
 public:
  // The gate may stay null only while `pending` is 0, because each connection handed out
  // dereferences it.
  FakeListener(ListenerRecord& record, Gate* gate = nullptr, int pending = 0, bool fail_after = false)
      : record_(record), gate_(gate), pending_(pending), fail_after_(fail_after) {}
  // The loop owns the listener, so this flag is how a test sees that the loop has let go of it.
  // The record must therefore live longer than the loop's call.
  ~FakeListener() override { record_.destroyed = true; }
  Result<void> set_non_blocking() override { return {}; }
  Result<std::uint16_t> port() override { return 1; }
  Result<std::unique_ptr<net::TcpStream>> accept(std::chrono::milliseconds wait) override {
    record_.waits.push_back(wait);
    if (pending_ > 0) {
      --pending_;
      return std::make_unique<GatedConnection>(*gate_);
    }
    if (fail_after_) return kr::core::fail("Too many open files");
    std::this_thread::sleep_for(wait);  // what the real wait takes
    // A null stream without an error means that the wait passed and nobody connected, which the
    // loop counts as an idle wake-up.
    return nullptr;
  }

 private:
  ListenerRecord& record_;
  Gate* gate_;
  int pending_;
  bool fail_after_;
};

// Polls with a limit of ten seconds, so a thread that hangs fails the test instead of blocking the
// run.
void wait_until_no_server_threads() {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (lan_push_live_threads() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_EQ(lan_push_live_threads(), 0u);
}

TEST(LanAcceptLoop, ServesAtMostSixteenAtOnceAndEndsOnAnAcceptError) {
  Gate gate;
  ListenerRecord record;
  LanPushLoopCounters counters;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // The loop runs on the test's own thread and returns at the accept error, long before the 900
  // seconds are over. The closed gate keeps the served connections busy, so no place becomes free
  // and the counts are exact: 20 offered, 16 accepted, 4 refused, and a 21st accept that fails.
  lan_push_accept_loop(LanShare{}, std::make_unique<FakeListener>(record, &gate, 20, true), stop, 900s, &counters);
  EXPECT_TRUE(record.destroyed);  // the accept error ended the loop and closed the listener
  EXPECT_EQ(record.waits.size(), 21u);
  EXPECT_EQ(counters.accepted.load(), kLanPushMaxConnections);
  EXPECT_EQ(counters.refused.load(), 4u);
  // Connection threads outlive the loop that started them. They still use the gate, so it is
  // opened and the threads are waited for before the locals are destroyed.
  EXPECT_EQ(lan_push_live_threads(), kLanPushMaxConnections);
  gate.wait_for_waiting(static_cast<int>(kLanPushMaxConnections));
  gate.open();
  wait_until_no_server_threads();
}

TEST(LanAcceptLoop, EndsAtTheInjectedDeadlineOrOnTheStopFlag) {
  ListenerRecord record;
  LanPushLoopCounters counters;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  const auto t0 = std::chrono::steady_clock::now();
  lan_push_accept_loop(LanShare{}, std::make_unique<FakeListener>(record), stop, 200ms, &counters);
  // Only the lower bound of the time is checked, since a busy machine may take longer but must not
  // end early.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 200ms);
  EXPECT_TRUE(record.destroyed);
  ASSERT_GE(record.waits.size(), 2u);
  EXPECT_EQ(record.waits.front(), kLanPushIdleWait);
  for (auto w : record.waits) EXPECT_LE(w, kLanPushIdleWait);  // the last one cut to what is left
  EXPECT_EQ(counters.idle_wakeups.load(), record.waits.size());

  for (const bool stopped : {true, false}) {
    ListenerRecord quick;
    stop->store(stopped);
    // Each round has just one reason to end: the set flag with a distant deadline, or a clear flag
    // with a deadline that has already passed.
    lan_push_accept_loop(LanShare{}, std::make_unique<FakeListener>(quick), stop, stopped ? 900s : 0ms);
    EXPECT_TRUE(quick.destroyed);
    EXPECT_TRUE(quick.waits.empty());  // a set flag or a passed deadline: not one more wait
  }
}

// The command, on a data and storage folder of the test's own.
class LanPushCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must happen before the library is saved or read, so that the configuration lands in the
    // temporary folder and not in the user's own data.
    setenv("XDG_DATA_HOME", (root() / "data").c_str(), 1);
    // Probing loopback makes the detected address the same on every machine, with or without a
    // network.
    options_.probe.private_ipv4 = "127.0.0.1";
    options_.probe.public_ipv4 = "127.0.0.1";
  }
  void TearDown() override {
    // Stopping does not prove that the threads are gone, so the count is awaited as well. The
    // temporary folder is a fixture member and is destroyed only after this method.
    stop_active_lan_push();
    wait_until_no_server_threads();
  }
  fs::path root() const { return fs::path(dir_.path()); }
  fs::path storage() const { return root() / "storage"; }
  // Writes the library to disk, where start_lan_push() looks items up by id. Items may point at
  // files that do not exist, which the fall-back tests use.
  void save_library(std::vector<kr::core::WallpaperItem> items) {
    kr::core::Config config;
    config.settings.wallpaper_dir = storage().string();
    config.wallpapers = std::move(items);
    ASSERT_TRUE(kr::core::persist_config_locked(config));
  }
  static kr::core::WallpaperItem item(std::string id, fs::path path, std::optional<fs::path> thumbnail = {}) {
    kr::core::WallpaperItem w;
    w.id = std::move(id);
    w.title = "标题 " + w.id;
    w.path = std::move(path);
    w.thumbnail = std::move(thumbnail);
    return w;
  }
  fs::path write_file(const std::string& name, std::size_t size) {
    const fs::path p = root() / name;
    std::ofstream(p, std::ios::binary) << std::string(size, 'x');
    return p;
  }
  LanPushOptions options_;
  kr::testing::TempDir dir_;
};

bool is_token(std::string_view t) {
  return t.size() == 10 && t.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

TEST_F(LanPushCommand, SharesTheMediaFileAndRepliesItsAddresses) {
  const fs::path media = write_file("极光 wallpaper.mp4", 5000);
  save_library({item("v1", media, write_file("thumb.png", 10))});
  auto info = start_lan_push("v1", options_);
  ASSERT_TRUE(info) << info.error().message;
  EXPECT_EQ(info->lan_ip, "127.0.0.1");
  EXPECT_TRUE(is_token(info->token)) << info->token;
  EXPECT_EQ(info->file_name, "极光 wallpaper.mp4");
  EXPECT_EQ(info->file_size, 5000u);
  EXPECT_EQ(info->title, "标题 v1");
  const std::string base = "http://127.0.0.1:";
  ASSERT_TRUE(info->share_url.starts_with(base)) << info->share_url;
  // Cuts out the digits between the fixed start and the next slash. The port is not known in
  // advance, so the test takes it from the share address and then requires the file address to
  // carry the same one.
  const std::string port = info->share_url.substr(base.size(), info->share_url.find('/', base.size()) - base.size());
  EXPECT_NE(std::stoi(port), 0);
  EXPECT_EQ(info->share_url, base + port + "/share/" + info->token);
  EXPECT_EQ(info->file_url, base + port + "/file/" + info->token);

  auto reply = start_lan_push_reply("v1", options_);
  ASSERT_TRUE(reply) << reply.error().message;
  auto parsed = kr::core::json::parse(*reply);
  ASSERT_TRUE(parsed);
  EXPECT_NE(*parsed->find("token")->if_string(), info->token);  // a new token for every share
}

TEST_F(LanPushCommand, FallsBackToTheThumbnailThenToAFreshPackage) {
  const fs::path thumb = write_file("preview.PNG", 321);
  kr::core::WallpaperItem scene = item("scene/../1", root() / "missing.mp4");
  scene.kind = kr::core::WallpaperKind::shader;
  scene.shader = kr::core::ShaderConfig{};
  // One item for each way the media path can fail: a missing file with a thumbnail, a folder with
  // a thumbnail, and a missing file with no thumbnail at all, which leaves only the package.
  save_library({item("t1", root() / "deleted.mp4", thumb), item("t2", root(), thumb), scene});

  auto by_thumb = start_lan_push("t1", options_);
  ASSERT_TRUE(by_thumb) << by_thumb.error().message;
  EXPECT_EQ(by_thumb->file_name, "preview.PNG");
  EXPECT_EQ(by_thumb->file_size, 321u);
  auto folder_path = start_lan_push("t2", options_);  // a folder is no file to share
  ASSERT_TRUE(folder_path) << folder_path.error().message;
  EXPECT_EQ(folder_path->file_name, "preview.PNG");

  // A separator in the id stays inside "exports".
  const fs::path package = storage() / "exports" / "scene_.._1.krp";
  auto first = start_lan_push("scene/../1", options_);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->file_name, "scene_.._1.krp");
  ASSERT_TRUE(fs::is_regular_file(package));
  EXPECT_EQ(first->file_size, fs::file_size(package));
  // Extracting shows that the shared file is a complete package and not merely a file with the
  // right name.
  EXPECT_TRUE(kr::core::extract_krp_package(package, root() / "p", root() / "t"));
  EXPECT_TRUE(fs::is_directory(storage() / "thumbs"));  // the storage folders were made

  fs::remove(package);
  auto second = start_lan_push("scene/../1", options_);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(fs::is_regular_file(package));  // written again
}

TEST_F(LanPushCommand, UnknownItemsAndWriterErrorsFailWithTheirTexts) {
  const fs::path media = write_file("v.mp4", 10);
  save_library({item("v1", media), item("no-media", root() / "gone.mp4")});
  // This share stays up during the failing starts below, so the last check can show that they
  // neither stopped it nor left a thread of their own behind.
  auto running = start_lan_push("v1", options_);
  ASSERT_TRUE(running);

  auto missing = start_lan_push("nope", options_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "找不到指定的壁纸条目");
  // Ids are compared with case, so "V1" does not find "v1".
  EXPECT_EQ(start_lan_push_reply("V1", options_).error().message, "找不到指定的壁纸条目");

  // No place to write the package: the writer's text, unchanged.
  fs::create_directories(storage());
  // A plain file under the name of the exports folder keeps the package from being written there,
  // whatever rights the test runs with.
  std::ofstream(storage() / "exports") << "a file where the folder belongs";
  auto unwritable = start_lan_push("no-media", options_);
  ASSERT_FALSE(unwritable);
  // Calls the writer directly for an equal item and the same target to get the text to expect, so
  // the test does not depend on the wording of the system's message.
  const auto expected =
      kr::core::write_krp_package(item("no-media", root() / "gone.mp4"), storage() / "exports" / "no-media.krp");
  ASSERT_FALSE(expected);
  EXPECT_EQ(unwritable.error().message, expected.error().message);
  EXPECT_EQ(lan_push_live_threads(), 1u);  // the running share was left alone
}

}  // namespace
}  // namespace kr::app
