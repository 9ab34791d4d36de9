// The lighting test command through the dispatcher, against loopback
// stand-ins of an OpenRGB SDK server and a webhook receiver, on a data
// folder of the test's own.
#include "kr/app/commands/lighting_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "kr/core/store/config_store.hpp"
#include "kr/testing/run_program.hpp"
#include "kr/testing/tcp_peer.hpp"
#include "support/command_calls.hpp"

namespace kr::app {
namespace {

namespace json = kr::core::json;
using namespace std::string_literals;
using kr::core::Config;
using kr::testing::PeerConnection;
using kr::testing::TcpPeer;
using testing::call;

// Lowest byte first, whatever the host's byte order: 50 becomes 32 00 00 00 in hex.
std::string u32le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

// An OpenRGB SDK server with `controllers` controllers; keeps the colour
// of the first update it gets.
struct OpenRgbServer {
  // The handler answers only once 42 bytes have arrived, and stores the colour only once the
  // client closes the connection. Until then first_colour stays empty.
  explicit OpenRgbServer(std::uint32_t controllers)
      : peer([this, controllers](PeerConnection& c) {
          (void)c.read_bytes(26 + 16);
          // The third word, 4, is the length of the controller count that follows it.
          c.write(std::string("ORGB") + u32le(0) + u32le(0) + u32le(4) + u32le(controllers));
          const std::string updates = c.read_until_close();
          std::lock_guard lock(mutex);
          // The three colour bytes start at offset 22. Fewer than 26 bytes give an empty string,
          // which equals none of the expected colours.
          first_colour = updates.size() >= 26 ? updates.substr(22, 3) : "";
        }) {}
  // The mutex and the colour are declared before the peer, so they are built first and destroyed
  // last. The handler uses both and must not outlive them.
  std::mutex mutex;
  std::string first_colour;
  TcpPeer peer;
};

class LightingCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    CommandTable table;
    // The lighting command works with empty services: it needs neither an engine nor a launcher
    // here.
    register_lighting_commands(table, CommandServices{});
    dispatcher = std::make_unique<Dispatcher>(std::move(table));
  }
  // The first assignment shows a shader whose accent is its first colour.
  void assign_shader(const char* color_a) {
    // Adds to the stored library but replaces the assignments, so "glow" is certain to be the
    // first one.
    Config c = kr::core::load_config_locked();
    kr::core::WallpaperItem w;
    w.id = "glow";
    w.kind = kr::core::WallpaperKind::shader;
    kr::core::ShaderConfig shader;
    shader.color_a = color_a;
    w.shader = shader;
    c.wallpapers.push_back(w);
    c.assignments = {{"*", "glow", kr::core::FitMode::cover}};
    // A fatal failure leaves only this helper; the calling test carries on.
    ASSERT_TRUE(kr::core::persist_config_locked(c));
  }
  testing::Answer test(const std::string& args) { return call(*dispatcher, "test_led_sync", args); }

  kr::testing::TempDir dir;
  std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(LightingCommandTest, OpenRgbNamesTheControllersWrittenAndTheColourSent) {
  struct Case {
    std::uint32_t controllers;
    // Inserted into the arguments as it stands, so a string has to bring its own quotes.
    const char* hex;  // the hexColor argument as JSON
    float brightness;
    std::string sent;
    const char* sentence;
  };
  // Each channel is scaled by the brightness and rounded: 255 * 0.5 = 127.5 gives 128, hex 80. For
  // the fallback, 56, 189 and 248 times 0.85 are 47.6, 160.65 and 210.8, giving 30 a1 d3. Of 50
  // reported controllers only 32 are used. The s suffix keeps the zero bytes, at which a plain
  // literal would end.
  const Case cases[] = {
      {3, R"("#ff0000")", 0.5f, "\x80\x00\x00"s, "OpenRGB 连接成功（发现 3 台设备，已同步灯效 #800000）"},
      {50, R"("#ff0000")", 0.5f, "\x80\x00\x00"s, "OpenRGB 连接成功（发现 32 台设备，已同步灯效 #800000）"},
      // Unreadable: (56, 189, 248) scaled by 0.85.
      {1, R"("red")", 0.85f, "\x30\xa1\xd3", "OpenRGB 连接成功（发现 1 台设备，已同步灯效 #30a1d3）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentence);
    // A new server for each case, so that first_colour cannot come from the one before.
    OpenRgbServer server(c.controllers);
    const auto answer = test(fmt::format(R"({{"config":{{"port":{},"brightness":{}}},"hexColor":{}}})",
                                         server.peer.port(), c.brightness, c.hex));
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, json::write_compact(json::Value(c.sentence)));
    // The command may answer before the handler has stored the colour, so wait for the connection
    // to be finished before looking.
    ASSERT_TRUE(server.peer.wait_served(1));
    std::lock_guard lock(server.mutex);
    EXPECT_EQ(server.first_colour, c.sent);
  }
}

TEST_F(LightingCommandTest, WithoutAColourTheFirstAssignedWallpapersAccentIsSent) {
  // One server takes all the connections of this test, one for each call.
  OpenRgbServer server(1);
  // Brightness 1 leaves the colour unscaled, so the answer shows the chosen colour itself.
  const std::string config = fmt::format(R"({{"port":{},"brightness":1}})", server.peer.port());
  // No assignment of a library item: the fallback colour.
  const auto fallback = test(fmt::format(R"({{"config":{},"hexColor":"  "}})", config));
  // Blank text counts as no colour, and #38bdf8 is (56, 189, 248), the same fallback as for an
  // unreadable one.
  EXPECT_EQ(fallback.payload,
            json::write_compact(json::Value("OpenRGB 连接成功（发现 1 台设备，已同步灯效 #38bdf8）")));
  assign_shader("#A1B2C3");
  // Null, empty and, below, an absent key all lead to the wallpaper's colour, which is answered in
  // lower case.
  for (const char* hex : {"null", R"("")"}) {
    SCOPED_TRACE(hex);
    const auto answer = test(fmt::format(R"({{"config":{},"hexColor":{}}})", config, hex));
    EXPECT_EQ(answer.payload,
              json::write_compact(json::Value("OpenRGB 连接成功（发现 1 台设备，已同步灯效 #a1b2c3）")));
  }
  const auto absent = test(fmt::format(R"({{"config":{}}})", config));
  EXPECT_EQ(absent.payload, json::write_compact(json::Value("OpenRGB 连接成功（发现 1 台设备，已同步灯效 #a1b2c3）")));
}

TEST_F(LightingCommandTest, WebhooksArePostedWhetherOrNotSyncIsOnAndAnEmptyAddressIsRefused) {
  // Declared before the receiver, whose handler captures both by reference, so that they are
  // destroyed after it.
  std::mutex mutex;
  std::string request;
  TcpPeer receiver([&](PeerConnection& c) {
    std::string r = c.read_http_request();
    c.write("HTTP/1.1 204 No Content\r\n\r\n");
    std::lock_guard lock(mutex);
    request = std::move(r);
  });
  // `enabled` is false and the post is still made: the test command does not depend on that
  // switch.
  const auto sent = test(
      fmt::format(R"({{"config":{{"enabled":false,"provider":"webhook","webhookUrl":"http://127.0.0.1:{}/json/state",)"
                  R"("brightness":1}},"hexColor":"#0a0b0c"}})",
                  receiver.port()));
  ASSERT_TRUE(sent.ok) << sent.payload;
  EXPECT_EQ(sent.payload, json::write_compact(json::Value("WLED / Webhook 推送成功（#0a0b0c）")));
  ASSERT_TRUE(receiver.wait_served(1));
  {
    std::lock_guard lock(mutex);
    // Hex 0a, 0b and 0c are 10, 11 and 12, unscaled at brightness 1.
    EXPECT_NE(request.find(R"("r":10,"g":11,"b":12,"hex":"#0a0b0c")"), std::string::npos) << request;
  }

  const auto empty = test(R"({"config":{"provider":"webhook","webhookUrl":"  "},"hexColor":"#0a0b0c"})");
  EXPECT_FALSE(empty.ok);
  EXPECT_TRUE(empty.payload.starts_with("自定义灯效 Webhook 需使用局域网 http:// 地址")) << empty.payload;
  // Still the one connection from before: the blank address was refused without a request.
  EXPECT_EQ(receiver.served(), 1u);
}

TEST_F(LightingCommandTest, BadArgumentsAndSendErrorsAreTheAnswer) {
  struct Case {
    const char* args;
    std::string answer;  // the beginning
  };
  // Nothing listens on this port, so connecting to it is refused at once.
  const std::uint16_t closed = kr::testing::unused_port();
  // The first four fail while the arguments are read: `config` missing, not an object, or with an
  // unknown provider, and a number as colour. The last one reads well but is refused for its https
  // address.
  const Case cases[] = {
      {R"({"hexColor":"#ffffff"})", "invalid args `config` for command `test_led_sync`: "},
      {R"({"config":"openRgb"})", "invalid args `config` for command `test_led_sync`: "},
      {R"({"config":{"provider":"hue"}})", "invalid args `config` for command `test_led_sync`: "},
      {R"({"config":{},"hexColor":5})", "invalid args `hexColor` for command `test_led_sync`: "},
      {R"({"config":{"provider":"webhook","webhookUrl":"https://lights/"}})", "自定义灯效 Webhook 需使用局域网"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto answer = test(c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.payload.starts_with(c.answer)) << answer.payload;
  }
  // A config with only a port falls to OpenRGB, and the connection error reaches the caller with
  // the address in it.
  const auto refused = test(fmt::format(R"({{"config":{{"port":{}}}}})", closed));
  EXPECT_EQ(refused.payload, fmt::format("连接 127.0.0.1:{} 失败: Connection refused", closed));
}

}  // namespace
}  // namespace kr::app
