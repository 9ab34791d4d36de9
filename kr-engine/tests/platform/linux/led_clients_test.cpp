// The lighting senders against stand-ins of the services on loopback
// ports: an OpenRGB SDK server, the Razer Chroma SDK and its session, and
// webhook receivers that answer, refuse, stay silent or trickle.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kr/core/platform/linux/net.hpp"
#include "kr/engine/lighting/led_sync.hpp"
#include "kr/testing/tcp_peer.hpp"
#include "kr/testing/wait.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using kr::core::Rgb;
using kr::testing::PeerConnection;
using kr::testing::TcpPeer;

// Lighting senders are called on the test thread while a TcpPeer handler plays the service on a
// loopback port, so no real lighting service is needed. A handler reads the sender's request,
// stores it in a Seen and writes a prepared reply; the test then compares the returned result and
// the stored bytes with what it expects. Because a handler may still be reading after the sender
// has returned, tests wait with wait_served before they look at such records. Timing tests instead
// hold back or drip the reply and bound how long the call takes.
std::string u32le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// What a peer saw, guarded for the test thread.
struct Seen {
  // Mutable so that the const reader all() can lock it too.
  mutable std::mutex mutex;
  std::vector<std::string> items;
  void add(std::string s) {
    std::lock_guard lock(mutex);
    items.push_back(std::move(s));
  }
  // Returns a copy taken under the lock, so a test can index the result while the handler may
  // still be adding.
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex);
    return items;
  }
};

// An OpenRGB SDK server answering the controller count with `reply`.
struct OpenRgbServer {
  explicit OpenRgbServer(std::string count_reply)
      : reply(std::move(count_reply)), peer([this](PeerConnection& c) {
          // The client speaks first: a 16-byte header with the ten bytes of its name, then a bare
          // 16-byte header asking for the count. Reading exactly these 42 bytes leaves whatever
          // follows for `after`.
          requests.add(c.read_bytes(26 + 16));
          c.write(reply);
          // This read ends when the client closes, so `after` gets its entry only then. An index
          // into it before wait_served could find it empty.
          after.add(c.read_until_close());
        }) {}
  // Twenty bytes in all: the magic, device, id and data size make up the 16-byte header, and the
  // count is the four bytes of data.
  static std::string count_reply(std::uint32_t count) {
    return "ORGB"s + u32le(0) + u32le(0) + u32le(4) + u32le(count);
  }

  std::string reply;
  Seen requests, after;
  // Declared last because its handler uses the members above: they exist before a connection can
  // be served, and the peer is destroyed before them.
  TcpPeer peer;
};

// The client's name packet followed by the count request. The size field says 10 because the
// name's closing NUL is sent with its nine letters; the s suffix keeps that NUL, which a plain C
// string would drop.
const std::string handshake =
    "ORGB"s + u32le(0) + u32le(50) + u32le(10) + "Korvendal\0"s + "ORGB"s + u32le(0) + u32le(0) + u32le(0);

TEST(OpenRgbClient, WritesTheColourToEachControllerUpTo32) {
  const Rgb color{0x12, 0x34, 0x56};
  // No controller, a count below the limit and one above it: 40 reported controllers must give 32
  // updates and a result of 32.
  for (const std::uint32_t count : {0u, 3u, 40u}) {
    SCOPED_TRACE(count);
    OpenRgbServer server(OpenRgbServer::count_reply(count));
    // The blanks around the address are deliberate: the sender has to cope with them.
    const auto written = openrgb_set_color(" 127.0.0.1 ", server.peer.port(), color);
    ASSERT_TRUE(written) << written.error().message;
    const std::uint32_t expected = std::min(count, 32u);
    EXPECT_EQ(*written, expected);
    ASSERT_TRUE(server.peer.wait_served(1));
    EXPECT_EQ(server.requests.all().at(0), handshake);
    // The payload comes from the engine's own function, so this test checks framing, order and
    // number of the updates. The colour bytes themselves are looked at in the LedSyncThread test.
    const std::string payload = openrgb_update_leds_payload(color);
    std::string updates;
    for (std::uint32_t i = 0; i < expected; ++i) {
      // One packet per controller, with its index in the device field. 1050 goes out as 1A 04 00
      // 00, and the size field announces 262 bytes of payload.
      updates += "ORGB"s + u32le(i) + u32le(1050) + u32le(262) + payload;
    }
    EXPECT_EQ(server.after.all().at(0), updates) << "nothing but the updates follows the count";
  }
}

TEST(OpenRgbClient, ReadsTheCountLenientlyAndRefusesAnotherProtocol) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<std::uint32_t> written;  // none: an error
    std::string error;
  };
  // A count needs four announced bytes: with a size of 2 the bytes 05 00 give 0, not 5. With a
  // size of 4 and only 01 00 arriving, the missing bytes read as zero and the count is 1. The
  // server keeps the connection open after its reply, so in the cut cases the client has to give
  // up waiting by itself. A wrong magic or an incomplete header is an error.
  const Case cases[] = {
      {"short data", "ORGB"s + u32le(0) + u32le(0) + u32le(2) + "\x05\x00"s, 0u, ""},
      {"device and id ignored", "ORGB"s + u32le(7) + u32le(99) + u32le(4) + u32le(2), 2u, ""},
      {"more data than the count", "ORGB"s + u32le(0) + u32le(0) + u32le(8) + u32le(1) + u32le(9), 1u, ""},
      {"data cut short", "ORGB"s + u32le(0) + u32le(0) + u32le(4) + "\x01\x00"s, 1u, ""},
      {"bad magic", "ORGX"s + u32le(0) + u32le(0) + u32le(4) + u32le(3), std::nullopt,
       "服务端响应不是有效的 OpenRGB SDK 协议"},
      {"short header", "ORGB"s + u32le(0), std::nullopt, "读取 OpenRGB 响应头失败: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenRgbServer server(c.reply);
    const auto written = openrgb_set_color("127.0.0.1", server.peer.port(), {1, 2, 3});
    if (c.written) {
      ASSERT_TRUE(written) << written.error().message;
      EXPECT_EQ(*written, *c.written);
    } else {
      ASSERT_FALSE(written);
      // Just the beginning is compared, since the header error goes on with a reason that the
      // table leaves out.
      EXPECT_TRUE(written.error().message.starts_with(c.error)) << written.error().message;
    }
  }
}

TEST(OpenRgbClient, ConnectionFailuresNameTheAddress) {
  // Nothing listens on this port, so the loopback interface refuses at once and the error text is
  // predictable.
  const std::uint16_t port = kr::testing::unused_port();
  const auto refused = openrgb_set_color("127.0.0.1", port, {1, 2, 3});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, fmt::format("连接 127.0.0.1:{} 失败: Connection refused", port));

  // An empty host fails at name resolution, before any connection. The message still shows host
  // and port, here as ":6742", and its tail depends on the resolver.
  const auto unresolved = openrgb_set_color("", 6742, {1, 2, 3});
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().message.starts_with("解析地址 :6742 失败: ")) << unresolved.error().message;
}

TEST(OpenRgbClient, ASilentServerCostsAboutTheTimeOut) {
  std::atomic<bool> release{false};
  TcpPeer silent([&](PeerConnection& c) {
    (void)c.read_bytes(26 + 16);
    // Keeps the connection open without a byte of reply, so the client sees neither data nor a
    // close. The wait ends when the test sets `release`, when the peer is stopped, or after 30 s.
    kr::testing::wait_until([&] { return release.load() || c.stopping(); }, 30s);
  });
  const auto started = std::chrono::steady_clock::now();
  const auto written = openrgb_set_color("127.0.0.1", silent.port(), {1, 2, 3});
  const auto took = std::chrono::steady_clock::now() - started;
  // Set once the time is taken and before the assertions, so that the handler can finish even if
  // one of them leaves the test early.
  release = true;
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().message.starts_with("读取 OpenRGB 响应头失败: ")) << written.error().message;
  // The lower bound shows that the client really waited instead of failing at once; the upper one
  // is wide to allow for a busy machine.
  EXPECT_GE(took, 400ms);
  EXPECT_LT(took, 10s);
}

TEST(OpenRgbClient, ATricklingServerCannotHoldTheSendPastTheDeadline) {
  TcpPeer trickle([](PeerConnection& c) {
    (void)c.read_bytes(26 + 16);
    const std::string reply = OpenRgbServer::count_reply(3);
    for (char b : reply) {
      // A failed write means the client has hung up, which is the expected end here.
      if (c.stopping() || !c.write(std::string(1, b))) return;
      // One byte per 200 ms: each read alone is within the time-out.
      kr::testing::wait_until([&] { return c.stopping(); }, 200ms);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  const auto written = openrgb_set_color("127.0.0.1", trickle.port(), {1, 2, 3});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(written) << "20 bytes at 200 ms each do not arrive within 450 ms";
  // The last of the 20 bytes would go out after 19 pauses, about 3.8 s, so a client that restarted
  // its time-out at each read would overrun this bound. With one deadline of 450 ms for the whole
  // reply, about three bytes arrive.
  EXPECT_LT(took, 3s);
}

// A webhook receiver answering each connection with the next reply.
struct Receiver {
  explicit Receiver(std::deque<std::string> replies_in)
      : replies(std::move(replies_in)), peer([this](PeerConnection& c) {
          requests.add(c.read_http_request());
          std::string reply;
          {
            // The lock covers just the queue; the reply is moved out of it and written after the
            // lock is released.
            std::lock_guard lock(mutex);
            if (!replies.empty()) {
              reply = replies.front();
              replies.pop_front();
            }
          }
          // With an empty reply, or none left, the handler returns without writing, and the client
          // meets a close instead of an answer.
          if (!reply.empty()) c.write(reply);
        }) {}
  std::mutex mutex;
  std::deque<std::string> replies;
  Seen requests;
  TcpPeer peer;
};

TEST(WebhookClient, PostsTheStateBodyAndSucceedsOnATwoHundredStatus) {
  Receiver receiver({"HTTP/1.1 204 No Content\r\n\r\n"});
  const auto url = fmt::format(" http://127.0.0.1:{}/json/state ", receiver.peer.port());
  const auto sent = webhook_set_color(url, {255, 8, 0}, 0.5f);
  ASSERT_TRUE(sent) << sent.error().message;
  ASSERT_TRUE(receiver.peer.wait_served(1));
  // Brightness 0.5 is sent as its own member, 0.5 × 255 = 127.5 rounded to 128, while r, g, b, hex
  // and col keep the full colour 255, 8, 0.
  const std::string body = R"({"on":true,"bri":128,"r":255,"g":8,"b":0,"hex":"#ff0800","seg":[{"col":[[255,8,0]]}]})";
  // The whole request is compared, so header order, the port in Host and the byte count in
  // Content-Length are all fixed by this test.
  EXPECT_EQ(receiver.requests.all().at(0),
            fmt::format("POST /json/state HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                        receiver.peer.port(), body.size(), body));
}

TEST(WebhookClient, OnlyATwoHundredStatusLineCounts) {
  struct Case {
    std::string reply;  // empty: the receiver closes without answering
    std::string error;  // empty: success
  };
  // The status line decides, not the number alone: HTTP/2 200 is refused. A redirect is reported
  // and not followed, and its line ends at a bare line feed as well as at CR LF. When no usable
  // line is left, the error says so instead of quoting it.
  const Case cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", ""},
      {"HTTP/1.0 202 Accepted\r\n\r\n", ""},
      {"HTTP/1.1 2", ""},  // ten bytes are enough
      {"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", "灯效服务返回异常: HTTP/1.1 404 Not Found"},
      {"HTTP/1.1 302 Found\nLocation: /x\n\n", "灯效服务返回异常: HTTP/1.1 302 Found"},
      {"HTTP/2 200\r\n\r\n", "灯效服务返回异常: HTTP/2 200"},
      {"HTTP/1.1 \xff\xfe 200\r\n\r\n", "灯效服务返回异常: 无响应"},  // not UTF-8: counts as empty
      {"", "灯效服务返回异常: 无响应"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    Receiver receiver({c.reply});
    const auto sent = webhook_set_color(fmt::format("http://127.0.0.1:{}/", receiver.peer.port()), {1, 2, 3}, 1.0f);
    if (c.error.empty()) {
      EXPECT_TRUE(sent) << sent.error().message;
    } else {
      ASSERT_FALSE(sent);
      EXPECT_EQ(sent.error().message, c.error);
    }
  }
}

TEST(WebhookClient, AnAddressThatWouldSplitTheRequestSendsNothing) {
  Receiver receiver({"HTTP/1.1 200 OK\r\n\r\n"});
  const auto port = receiver.peer.port();
  // The line break would add a header of its own, the blank would end the request target early,
  // and https is a scheme this plain-text client does not speak.
  for (const std::string& url :
       {fmt::format("http://127.0.0.1:{}/a\r\nX-Injected: 1", port), fmt::format("http://127.0.0.1:{}/a b", port),
        fmt::format("https://127.0.0.1:{}/", port)}) {
    SCOPED_TRACE(url);
    EXPECT_FALSE(webhook_set_color(url, {1, 2, 3}, 1.0f));
  }
  // The receiver would have answered 200, so zero served connections shows that the refusal comes
  // from the address itself.
  EXPECT_EQ(receiver.peer.served(), 0u);
}

TEST(LedHttp, RepliesAreCutAt64KiBAndTricklingPeersAtTheDeadline) {
  TcpPeer flood([](PeerConnection& c) {
    (void)c.read_http_request();
    c.write("HTTP/1.1 200 OK\r\n\r\n");
    const std::string chunk(64 * 1024, 'x');
    // Offers 1 MiB in 16 chunks, far above the limit. The client may hang up midway, which makes a
    // write fail and ends the handler.
    for (int i = 0; i < 16 && !c.stopping(); ++i) {
      if (!c.write(chunk)) return;
    }
    // Stays connected after the flood, so the client has to stop because of the size and not
    // because the peer closed.
    kr::testing::wait_until([&] { return c.stopping(); }, 10s);
  });
  const auto flooded = send_led_http("POST", "127.0.0.1", flood.port(), "/", "{}");
  ASSERT_TRUE(flooded) << flooded.error().message;
  // Exactly 65536 bytes, and reaching the limit counts as success: the rest is dropped without an
  // error.
  EXPECT_EQ(flooded->size(), 64u * 1024u);

  TcpPeer trickle([](PeerConnection& c) {
    (void)c.read_http_request();
    // 19 bytes of header and 100 of body make 119 bytes, which at 100 ms each take about 12 s.
    const std::string reply = "HTTP/1.1 200 OK\r\n\r\n" + std::string(100, 'x');
    for (char b : reply) {
      if (c.stopping() || !c.write(std::string(1, b))) return;
      kr::testing::wait_until([&] { return c.stopping(); }, 100ms);
    }
  });
  const auto started = std::chrono::steady_clock::now();
  const auto trickled = send_led_http("POST", "127.0.0.1", trickle.port(), "/", "{}");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_LT(took, 4s) << "the peer would trickle for 12 s";
  // Either outcome passes: an error, or the part received by the deadline. Under 4 s at 100 ms a
  // byte is about 40 bytes, so 60 leaves room and is still well short of the full 119.
  if (trickled) {
    EXPECT_LT(trickled->size(), 60u);
  }
}

// The Razer Chroma SDK: it registers a session at its own port and names
// the session's address; the effects go there.
struct RazerSdk {
  explicit RazerSdk(std::string reply_body)
      : body(std::move(reply_body)), sdk([this](PeerConnection& c) {
          registrations.add(c.read_http_request());
          c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n" + body);
        }) {}
  std::string body;
  Seen registrations;
  TcpPeer sdk;
  LedEndpoint endpoint() const { return {"127.0.0.1", sdk.port()}; }
};

TEST(RazerChromaClient, RegistersThenSetsAStaticColourOnFourDevices) {
  // Counts the effect requests of one round: the first gets a 200 and the later ones a 500, yet
  // the call must still succeed and send all four.
  std::atomic<int> answered = 0;
  Seen effects;
  TcpPeer session([&](PeerConnection& c) {
    effects.add(c.read_http_request());
    // Failing effect requests are not noticed.
    c.write(++answered == 1 ? "HTTP/1.1 200 OK\r\n\r\n" : "HTTP/1.1 500 Internal Server Error\r\n\r\n");
  });
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    answered = 0;
    // The session peer serves both rounds and its records pile up, so the second round starts at
    // index 4 and waits for 8 served connections.
    const std::size_t before = effects.all().size();
    // The doubled braces are fmt's escape for literal ones. The session address names another port
    // than the SDK's, so effects sent to the registration port would be missed here.
    RazerSdk sdk(fmt::format(R"({{"sessionid":42,"uri":"http://{}:{}/chromasdk"}})", host, session.port()));
    const auto set = razer_chroma_set_color({0x12, 0x34, 0x56}, sdk.endpoint());
    ASSERT_TRUE(set) << set.error().message;
    ASSERT_TRUE(session.wait_served(before + 4));

    const std::string registration = razer_registration_body();
    EXPECT_EQ(sdk.registrations.all().at(0),
              fmt::format("POST /razer/chromasdk HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Type: application/json\r\n"
                          "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                          sdk.sdk.port(), registration.size(), registration));
    const auto all = effects.all();
    ASSERT_EQ(all.size(), before + 4);
    // The colour number has red in the lowest byte: 0x12 + 0x34 × 256 + 0x56 × 65536 = 0x563412 =
    // 5649426.
    const std::string effect = R"({"effect":"CHROMA_STATIC","param":{"color":5649426}})";
    const char* devices[] = {"keyboard", "mouse", "chromalink", "headset"};
    // The devices are addressed one after another in this fixed order, and Host repeats the name
    // as the session address spelled it, so "localhost" is not replaced by 127.0.0.1.
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(all[before + i],
                fmt::format("PUT /chromasdk/{} HTTP/1.1\r\nHost: {}:{}\r\nContent-Type: application/json\r\n"
                            "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
                            devices[i], host, session.port(), effect.size(), effect));
    }
  }
}

TEST(RazerChromaClient, WithoutALocalSessionNothingIsSet) {
  Seen effects;
  TcpPeer elsewhere([&](PeerConnection& c) { effects.add(c.read_http_request()); });
  struct Case {
    std::string reply;
    std::string error;  // the beginning
  };
  // A missing and a null address are treated alike. An https address fails the same check as a
  // webhook's, although it is local, and a well-formed http address is still refused when its host
  // is another machine or a name other than localhost.
  const Case cases[] = {
      {R"({"result":87})", "Razer Chroma SDK 未返回会话 URI（请确认已安装并开启 Razer Synapse）"},
      {R"({"uri":null})", "Razer Chroma SDK 未返回会话 URI"},
      {R"({"uri":"https://127.0.0.1:1/chromasdk"})", "自定义灯效 Webhook 需使用局域网 http:// 地址"},
      {R"({"uri":"http://10.0.0.5:54236/chromasdk"})", "Razer Chroma SDK 返回的会话地址不在本机"},
      {R"({"uri":"http://lights.example:54236/chromasdk"})", "Razer Chroma SDK 返回的会话地址不在本机"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    RazerSdk sdk(c.reply);
    const auto set = razer_chroma_set_color({1, 2, 3}, sdk.endpoint());
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().message.starts_with(c.error)) << set.error().message;
  }
  const std::uint16_t port = kr::testing::unused_port();
  // With no SDK listening, the registration itself fails and the plain connection error is passed
  // on.
  const auto absent = razer_chroma_set_color({1, 2, 3}, {"127.0.0.1", port});
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, fmt::format("连接 127.0.0.1:{} 失败: Connection refused", port));
}

TEST(TcpConnect, EachAddressIsTriedInTurn) {
  TcpPeer peer([](PeerConnection& c) { c.write("hi"); });
  // ::1 first, where nothing listens, then 127.0.0.1 where the peer does.
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = htons(kr::testing::unused_port("::1"));
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  v4.sin_port = htons(peer.port());
  // The list is built by hand because a resolver would choose the order of the addresses itself.
  // The entries and socket addresses live on the stack, so freeaddrinfo must not be called on
  // them.
  addrinfo second{};
  second.ai_family = AF_INET;
  second.ai_socktype = SOCK_STREAM;
  second.ai_addr = reinterpret_cast<sockaddr*>(&v4);
  second.ai_addrlen = sizeof v4;
  // Copying `second` carries over the stream socket type; family, address and length are then
  // replaced.
  addrinfo first = second;
  first.ai_family = AF_INET6;
  first.ai_addr = reinterpret_cast<sockaddr*>(&v6);
  first.ai_addrlen = sizeof v6;
  first.ai_next = &second;
  auto stream = kr::core::platform::connect_any(&first, std::chrono::steady_clock::now() + 2s, 2s);
  ASSERT_TRUE(stream) << stream.error().system_text;
  char buf[2];
  std::size_t got = 0;
  // TCP may deliver the two bytes separately, so the loop reads until it has both. A read of zero
  // would mean the peer closed early and fails the test instead of looping on.
  while (got < 2) {
    auto n = (*stream)->read_some(std::span(buf + got, 2 - got), std::chrono::steady_clock::now() + 5s);
    ASSERT_TRUE(n && *n > 0);
    got += *n;
  }
  EXPECT_EQ(std::string(buf, 2), "hi");

  // With the list cut after ::1 there is no address to fall back on, and the error of the failed
  // attempt has to come out.
  first.ai_next = nullptr;
  auto refused = kr::core::platform::connect_any(&first, std::chrono::steady_clock::now() + 2s, 2s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, kr::core::platform::ConnectFailure::Stage::connect);
  EXPECT_EQ(refused.error().system_text, "Connection refused");

  // An IPv6 literal in brackets, as a webhook address writes it.
  TcpPeer v6_peer([](PeerConnection& c) { c.write("HTTP/1.1 200 OK\r\n\r\n"); }, "::1");
  // The address has colons of its own, so the brackets are what separates it from the port.
  EXPECT_TRUE(webhook_set_color(fmt::format("http://[::1]:{}/", v6_peer.port()), {1, 2, 3}, 1.0f));
}

// The names of this process's threads.
std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  // Linux keeps one directory here for each thread of the process, with the thread's name in its
  // comm file. The kernel cuts names to 15 characters, so a longer one would not be found by
  // comparison.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

TEST(LedSyncThread, SendsOnAThreadOfItsOwnAndFreesTheFlagWhenDone) {
  // Declared before the server, like the flags below, because the handler reads them from the
  // peer's thread.
  LedSyncState state;
  std::atomic<bool> sender_named{false};
  // Asked while the sender waits for the reply: right after the call returns
  // a busy machine may already have let the whole send finish.
  std::atomic<bool> busy_while_sending{false};
  Seen after;
  TcpPeer server([&](PeerConnection& c) {
    (void)c.read_bytes(26 + 16);
    const auto names = thread_names();
    // The sender is blocked on the reply at this point, so its thread is sure to exist. After the
    // reply it could be gone.
    sender_named = std::find(names.begin(), names.end(), std::string(led_sync_thread_name)) != names.end();
    busy_while_sending = state.flags->busy.load();
    c.write(OpenRgbServer::count_reply(1));
    after.add(c.read_until_close());
  });
  kr::core::LedSyncConfig config;
  config.enabled = true;
  config.port = server.port();
  // No smoothing and full brightness, so the colour sent is exactly the one passed in.
  config.smoothing = 0.0f;
  config.brightness = 1.0f;
  update_led_color(state, config, "#102030", 0.0f, std::chrono::steady_clock::now());
  ASSERT_TRUE(server.wait_served(1));
  // The server is done as soon as the connection closes, which can be before the sender clears its
  // flag, hence a second wait.
  ASSERT_TRUE(kr::testing::wait_until([&] { return !state.flags->busy.load(); }, 20s));
  EXPECT_TRUE(busy_while_sending);
  EXPECT_TRUE(sender_named);
  EXPECT_FALSE(state.flags->failed);
  // Skips the 16-byte header and the six payload bytes before the first colour, which is red,
  // green, blue and a zero byte.
  EXPECT_EQ(after.all().at(0).substr(16 + 6, 4), "\x10\x20\x30\x00"s);
}

}  // namespace
}  // namespace kr::engine
