// The lighting step on a fake clock with a recording thread starter, and
// the exact bytes of what the three senders put on the wire.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "kr/engine/lighting/led_sync.hpp"
#include "kr/engine/render/frame.hpp"
#include "kr/testing/wait.hpp"
#include "support/engine_fakes.hpp"

namespace kr::engine {
namespace {

using namespace std::chrono_literals;
using kr::core::LedProvider;
using kr::core::LedSyncConfig;
using kr::core::Rgb;
using Instant = std::chrono::steady_clock::time_point;

// The engine side of the lighting: steps, and the sends they started,
// which the test ends as the send thread would.
struct Lighting {
  // Carries the smoothed colour, the time of the last step and the send flags from one call to the
  // next, so what a second step does in a test depends on how the first one ended.
  LedSyncState state;
  // With smoothing 0 and brightness 1 a single step lands on its target, so the colour sent can be
  // compared with the target directly. Tests that need a gradual approach or dimming change the
  // field before the first step.
  LedSyncConfig config = [] {
    LedSyncConfig c;
    c.enabled = true;
    c.smoothing = 0.0f;
    c.brightness = 1.0f;
    return c;
  }();
  std::vector<LedSendJob> jobs;
  // When false, the starter turns the job down before noting it, so a refused job never shows up
  // in `jobs`.
  bool can_start = true;
  Instant t0 = Instant{} + 1h;

  // One step `at` after t0; the colour it started a send with, if any.
  std::optional<Rgb> step(std::string_view accent, float level, std::chrono::milliseconds at = 0ms) {
    // The count before the call tells a new send from an old one. Without it, a step that sends
    // nothing would hand back the colour of the previous job.
    const std::size_t before = jobs.size();
    update_led_color(state, config, accent, level, t0 + at, [this](LedSendJob job) {
      if (!can_start) return false;
      jobs.push_back(std::move(job));
      return true;
    });
    if (jobs.size() == before) return std::nullopt;
    return jobs.back().color;
  }
  // Stores the result before clearing `busy`, because a step that finds the flag free goes on to
  // read `failed`. A test must call this between two steps that should both run: nothing else here
  // clears the flag.
  void finish_send(bool failed) {
    state.flags->failed = failed;
    state.flags->busy = false;
  }
};

// The lift is 1 + 0.28 x level with the level held to 0..1, so level 0.5 turns 100 into 114.
// Brightness is then applied with a floor of 0.05 and a ceiling of 1: 100 x 0.05 gives 5, and a
// setting of 4 leaves 100 as it is. Rounding comes last, as 255 x 0.5 = 127.5 shows by giving 128.
TEST(LedStep, TargetIsTheAccentLiftedByTheLevelAndScaledByTheBrightness) {
  struct Case {
    const char* accent;
    float level;
    float brightness;
    Rgb sent;
  };
  const Case cases[] = {
      {"#646464", 1.0f, 1.0f, {128, 128, 128}},                                               // 100 x 1.28
      {"#646464", 0.0f, 1.0f, {100, 100, 100}},    {"#646464", 7.0f, 1.0f, {128, 128, 128}},  // level clamped to 1
      {"#646464", -3.0f, 1.0f, {100, 100, 100}},                                              // and to 0
      {"#646464", 0.5f, 1.0f, {114, 114, 114}},    {"#ffc800", 1.0f, 1.0f, {255, 255, 0}},  // 200 x 1.28 capped at 255
      {"red", 0.0f, 1.0f, {56, 189, 248}},                                                  // unreadable accent
      {"  ##38BDF8 ", 0.0f, 1.0f, {56, 189, 248}}, {"#646464", 0.0f, 0.0f, {5, 5, 5}},      // brightness 0 acts as 0.05
      {"#646464", 0.0f, 4.0f, {100, 100, 100}},    {"#ff0000", 0.0f, 0.5f, {128, 0, 0}},    // 127.5 rounds up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.accent) + " level " + std::to_string(c.level) + " brightness " +
                 std::to_string(c.brightness));
    // A fresh state for each case: with a shared one, the 160 ms interval, the busy flag or an
    // unchanged colour would hold back the later sends.
    Lighting l;
    l.config.brightness = c.brightness;
    EXPECT_EQ(l.step(c.accent, c.level), c.sent);
  }
}

// The step covers k = 1 - smoothing of the distance, with k held to 0.08..1. For smoothing 0.45,
// red goes 30 + 0.55 x 100 = 85, green 41 + 0.55 x 89 = 89.95, sent as 90, and blue 59 + 0.55 x 71
// = 98.05, sent as 98. The lower limit on k keeps the lights moving even at smoothing 0.99.
TEST(LedStep, SmoothingMovesAFractionOfTheWayFromTheStartColour) {
  // From the start colour (30, 41, 59) towards (130, 130, 130).
  struct Case {
    float smoothing;
    Rgb first;
  };
  const Case cases[] = {
      {0.0f, {130, 130, 130}},                          // k = 1
      {-1.0f, {130, 130, 130}}, {0.45f, {85, 90, 98}},  // k = 0.55
      {0.92f, {38, 48, 65}},                            // k = 0.08
      {0.99f, {38, 48, 65}},                            // k stays 0.08
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.smoothing);
    Lighting l;
    l.config.smoothing = c.smoothing;
    EXPECT_EQ(l.step("#828282", 0.0f), c.first);
  }
  // The next step goes on from the smoothed value, not from the rounded one.
  Lighting l;
  l.config.smoothing = 0.45f;
  ASSERT_TRUE(l.step("#828282", 0.0f));
  l.finish_send(false);
  // Red goes on from 85: 85 + 0.55 x 45 = 109.75, sent as 110. Green goes from 89.95 to 111.98 and
  // blue from 98.05 to 115.62. The time is 160 ms because an earlier step would be skipped.
  EXPECT_EQ(l.step("#828282", 0.0f, 160ms), (Rgb{110, 112, 116}));
}

// Two separate conditions hold a send back. The interval decides whether a step runs at all, and
// the comparison with the last colour decides whether a step that ran has something to send.
TEST(LedStep, StepsRunEvery160msAndSendOnlyAChangedColour) {
  Lighting l;
  l.config.smoothing = 0.45f;
  ASSERT_TRUE(l.step("#828282", 0.0f));
  l.finish_send(false);
  // Taken by value, so that the comparison after the early step sees the old colour and not the
  // state's current one.
  const auto smoothed = l.state.smoothed;
  EXPECT_FALSE(l.step("#828282", 0.0f, 159ms));
  EXPECT_EQ(l.state.smoothed, smoothed) << "a step too early changes nothing";
  EXPECT_TRUE(l.step("#828282", 0.0f, 160ms));
  l.finish_send(false);

  // Here smoothing is 0, so the first step already reaches the target and the second computes the
  // very same colour. With smoothing on, the colour would still be drifting and would count as
  // changed.
  Lighting same;
  ASSERT_EQ(same.step("#112233", 0.0f), (Rgb{0x11, 0x22, 0x33}));
  same.finish_send(false);
  EXPECT_FALSE(same.step("#112233", 0.0f, 200ms));
  EXPECT_EQ(same.state.last_step, same.t0 + 200ms) << "the step ran, it only had nothing new";
  // A difference of 1 in one channel is enough for a new send.
  EXPECT_EQ(same.step("#112234", 0.0f, 400ms), (Rgb{0x11, 0x22, 0x34}));
  EXPECT_EQ(same.jobs.size(), 2u);
}

// After a failure the interval grows from 160 ms to 4 s, and the colour is sent again although it
// has not changed. The refused tries at 160 and 3999 ms do not push the wait back: the 4 s still
// count from the step at 0, so 4000 ms succeeds.
TEST(LedStep, AFailedSendIsRepeatedAfterFourSecondsWithTheSameColour) {
  Lighting l;
  ASSERT_TRUE(l.step("#112233", 0.0f));
  l.finish_send(true);
  EXPECT_FALSE(l.step("#112233", 0.0f, 160ms));
  EXPECT_FALSE(l.step("#112233", 0.0f, 3999ms));
  EXPECT_EQ(l.step("#112233", 0.0f, 4000ms), (Rgb{0x11, 0x22, 0x33}));
  l.finish_send(false);
  // Success: back to 160 ms, and an unchanged colour is not sent again.
  EXPECT_FALSE(l.step("#112233", 0.0f, 4160ms));
  // 160 ms after the step at 4160 ms, so the short interval is in force again once a send has
  // succeeded.
  EXPECT_TRUE(l.step("#445566", 0.0f, 4320ms));
}

// The first send is never finished here, so `busy` stays set. The time 5000 ms lies past both the
// normal interval and the one after a failure, so only the flag can be what stops the step. Level
// and accent also differ from the first step, which rules out an unchanged colour as the reason.
TEST(LedStep, NothingAdvancesWhileASendRunsOrWhenDisabled) {
  Lighting l;
  l.config.smoothing = 0.45f;
  ASSERT_TRUE(l.step("#828282", 0.0f));
  const auto smoothed = l.state.smoothed;
  const auto last_step = l.state.last_step;
  for (auto at : {200ms, 400ms, 5000ms}) EXPECT_FALSE(l.step("#ffffff", 1.0f, at));
  EXPECT_EQ(l.state.smoothed, smoothed);
  EXPECT_EQ(l.state.last_step, last_step);
  EXPECT_EQ(l.jobs.size(), 1u);

  // A disabled step leaves `last_step` empty, so switching the lights on later does not have to
  // wait out an interval.
  Lighting off;
  off.config.enabled = false;
  EXPECT_FALSE(off.step("#ffffff", 1.0f));
  EXPECT_FALSE(off.state.last_step.has_value());
}

// The flag must be given back when the starter returns false. No send thread exists then to clear
// it, and a flag left set would block the later steps for good. The next change goes out after 160
// ms, so a refused start does not bring the 4 s wait of a failed send.
TEST(LedStep, AThreadThatCannotStartLeavesTheFlagFreeForTheNextChange) {
  Lighting l;
  l.can_start = false;
  EXPECT_FALSE(l.step("#112233", 0.0f));
  EXPECT_FALSE(l.state.flags->busy);
  l.can_start = true;
  EXPECT_TRUE(l.step("#445566", 0.0f, 160ms));
  EXPECT_TRUE(l.state.flags->busy);
}

// The settings travel by value, because the config may change while a send runs. The flags are
// compared as pointers: both sides must hold the same object, or the worker's result would never
// reach the next step.
TEST(LedStep, TheSendGetsCopiesOfTheSettingsAndTheSharedFlags) {
  Lighting l;
  l.config.provider = LedProvider::webhook;
  l.config.host = "10.1.2.3";
  l.config.port = 1234;
  l.config.webhook_url = "http://lights.local/json/state";
  l.config.brightness = 0.5f;
  ASSERT_TRUE(l.step("#ff0000", 0.0f));
  const LedSendJob& job = l.jobs.back();
  EXPECT_EQ(job.provider, LedProvider::webhook);
  EXPECT_EQ(job.host, "10.1.2.3");
  EXPECT_EQ(job.port, 1234);
  EXPECT_EQ(job.webhook_url, "http://lights.local/json/state");
  // The brightness goes along although the colour is already scaled by it, 255 x 0.5 giving 128.
  // The webhook body has a brightness field of its own to fill.
  EXPECT_FLOAT_EQ(job.brightness, 0.5f);
  EXPECT_EQ(job.color, (Rgb{128, 0, 0}));
  EXPECT_EQ(job.flags, l.state.flags);
}

// Blank text counts as empty, and having nothing to address is a success, not a failure that would
// be repeated every 4 s.
TEST(LedWorker, AnEmptyWebhookAddressSucceedsWithoutTrafficAndFreesTheFlag) {
  for (const char* url : {"", "  \t "}) {
    SCOPED_TRACE(url);
    LedSendJob job;
    job.provider = LedProvider::webhook;
    job.webhook_url = url;
    job.flags = std::make_shared<LedSyncFlags>();
    job.flags->busy = true;
    // Starts as true, so that finding false afterwards proves the worker wrote the result and did
    // not merely leave it alone.
    job.flags->failed = true;
    led_sync_worker(job);
    EXPECT_FALSE(job.flags->busy);
    EXPECT_FALSE(job.flags->failed);
  }
}

// The https address is refused when it is parsed. The worker must still clear `busy` on this path,
// or the lighting would stay blocked.
TEST(LedWorker, ABadWebhookAddressCountsAsFailed) {
  LedSendJob job;
  job.provider = LedProvider::webhook;
  job.webhook_url = "https://lights.local/json/state";
  job.flags = std::make_shared<LedSyncFlags>();
  job.flags->busy = true;
  led_sync_worker(job);
  EXPECT_FALSE(job.flags->busy);
  EXPECT_TRUE(job.flags->failed);
}

// Runs the step through `render_frame`, with the bass of the spectrum as the level: full bass
// turns 100 into 128. A locked session or a dark display skips the step altogether, which shows in
// `last_step` staying empty.
TEST(LedFrame, TheFrameStepsTheLightsUnlessLockedOrDark) {
  test::FakeClock clock;
  clock.t += 1h;
  test::FakeDesktop desktop;
  FrameServices services{desktop, clock, {}};
  services.spectrum = [] {
    AudioSpectrum s;
    s.bass = 1.0f;
    return s;
  };
  struct Case {
    bool locked, dark, stepped;
  };
  for (const Case c : {Case{false, false, true}, Case{true, false, false}, Case{false, true, false}}) {
    SCOPED_TRACE(::testing::Message() << "locked " << c.locked << " dark " << c.dark);
    EngineState state;
    auto& led = kr::core::own_config(state.config).settings.led_sync;
    led.enabled = true;
    led.provider = LedProvider::webhook;  // no address: a send without traffic
    led.smoothing = 0.0f;
    led.brightness = 1.0f;
    state.accent_color = "#646464";
    state.flags.session_locked = c.locked;
    state.flags.display_off = c.dark;
    EXPECT_EQ(render_frame(state, services), FrameResult::Done);
    EXPECT_EQ(state.led_sync.last_step.has_value(), c.stepped);
    if (c.stepped) {
      EXPECT_EQ(state.led_sync.last_sent, (Rgb{128, 128, 128})) << "lifted by the bass";
      // The send may still be running when `render_frame` returns, so the test waits for `busy` to
      // drop before it reads `failed`.
      EXPECT_TRUE(kr::testing::wait_until([&] { return !state.led_sync.flags->busy; }, 20s));
      EXPECT_FALSE(state.led_sync.flags->failed);
    }
  }
}

// The factor is held to 0.05..1. For 0 and -2 that gives 255 x 0.05 = 12.75, rounded to 13, and a
// factor of 3 leaves the colour as it was.
TEST(LedBrightness, ScalesEachChannelWithTheFactorClamped) {
  struct Case {
    Rgb in;
    float brightness;
    Rgb out;
  };
  const Case cases[] = {
      {{200, 100, 1}, 1.0f, {200, 100, 1}},  {{200, 100, 1}, 0.5f, {100, 50, 1}},  // 0.5 rounds away from 0
      {{255, 255, 255}, 0.0f, {13, 13, 13}}, {{255, 255, 255}, -2.0f, {13, 13, 13}},
      {{255, 10, 0}, 3.0f, {255, 10, 0}},    {{255, 255, 255}, 0.85f, {217, 217, 217}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.brightness);
    EXPECT_EQ(scale_rgb_brightness(c.in, c.brightness), c.out);
  }
}

// The header is 16 bytes: the mark ORGB, then the two numbers and the length of the data, four
// bytes each with the low byte first. So 1050 = 0x041a is written 1a 04 00 00. The length of 0x0a
// counts the name's closing zero byte, and the `s` suffix keeps the zero bytes that a plain C
// string would end at.
TEST(LedWire, OpenRgbPacketsAreLittleEndianWithTheirData) {
  using namespace std::string_literals;
  EXPECT_EQ(openrgb_packet(0, 50, "Korvendal\0"s), "ORGB\0\0\0\0\x32\0\0\0\x0a\0\0\0Korvendal\0"s);
  EXPECT_EQ(openrgb_packet(0, 0, {}), "ORGB\0\0\0\0\0\0\0\0\0\0\0\0"s);
  EXPECT_EQ(openrgb_packet(0x01020304, 1050, "xy"), "ORGB\x04\x03\x02\x01\x1a\x04\0\0\x02\0\0\0xy"s);

  const std::string leds = openrgb_update_leds_payload({0x12, 0x34, 0x56});
  // 262 = 6 + 64 x 4. The payload begins with its own length in four bytes (0x0106 = 262) and the
  // number of colours in two (0x40 = 64), followed by red, green, blue and a zero byte for each
  // colour.
  ASSERT_EQ(leds.size(), 262u);
  EXPECT_EQ(leds.substr(0, 6), "\x06\x01\0\0\x40\0"s);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(leds.substr(6 + 4 * i, 4), "\x12\x34\x56\0"s) << i;
}

// Compared as whole strings, so a change of key order or an added space fails here even where the
// JSON would mean the same.
TEST(LedWire, HttpBodiesAreCompactJsonInTheirKeyOrder) {
  EXPECT_EQ(razer_registration_body(),
            R"({"title":"Korvendal","description":"Korvendal Ambient RGB Sync","author":{"name":"QOVA",)"
            R"("contact":"https://qova.example"},"device_supported":["keyboard","mouse","headset","mousepad",)"
            R"("keypad","chromalink"],"category":"application"})");
  // BGR: 0x56 * 65536 + 0x34 * 256 + 0x12.
  EXPECT_EQ(razer_effect_body({0x12, 0x34, 0x56}), R"({"effect":"CHROMA_STATIC","param":{"color":5649426}})");
  // The colour goes out as given and the brightness separately, as 0.5 x 255 = 127.5 rounded to
  // 128. The limits are those of the colour scaling: 0 becomes 13 and 9 becomes 255.
  EXPECT_EQ(webhook_body({255, 8, 0}, 0.5f),
            R"({"on":true,"bri":128,"r":255,"g":8,"b":0,"hex":"#ff0800","seg":[{"col":[[255,8,0]]}]})");
  EXPECT_EQ(webhook_body({1, 2, 3}, 0.0f).substr(0, 19), R"({"on":true,"bri":13)");
  EXPECT_EQ(webhook_body({1, 2, 3}, 9.0f).substr(0, 20), R"({"on":true,"bri":255)");
}

// The address is found by text search, so the HTTP header in front of the JSON does not matter,
// nor does a space around the colon. The key must match in case. A first key without a quoted
// value ends the search, even if a later one has a value.
TEST(LedWire, TheRazerSessionAddressIsTheTextQuotedAfterTheUriKey) {
  struct Case {
    const char* reply;
    std::optional<std::string> uri;
  };
  const Case cases[] = {
      {R"(HTTP/1.1 200 OK\r\n\r\n{"sessionid":3,"uri":"http://localhost:54236/chromasdk"})",
       "http://localhost:54236/chromasdk"},
      {R"({"uri" : "http://127.0.0.1:1/x", "other":"y"})", "http://127.0.0.1:1/x"},
      {R"({"uri":"http://a/b)", "http://a/b"},               // no closing quote: to the end
      {R"({"uri":12,"uri":"http://late/"})", std::nullopt},  // the first key's piece has no quote
      {R"({"sessionid":3})", std::nullopt},
      {R"({"URI":"http://a/"})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(find_razer_session_uri(c.reply), c.uri);
  }
}

// Spaces around the address are dropped, a missing port means 80 and a missing path means "/". A
// query stays part of the path. Colons inside the brackets of an IPv6 address do not start a port,
// and the brackets stay in the host.
TEST(LedUrls, WebhookAddressesGiveHostPortAndPath) {
  struct Case {
    const char* url;
    LedUrl parsed;
  };
  const Case cases[] = {
      {"http://192.168.1.50/json/state", {"192.168.1.50", 80, "/json/state"}},
      {"  http://wled.local:8080/json/state?x=1 ", {"wled.local", 8080, "/json/state?x=1"}},
      {"http://lights", {"lights", 80, "/"}},
      {"http://lights:81", {"lights", 81, "/"}},
      {"http://[::1]:9000/a", {"[::1]", 9000, "/a"}},
      {"http://[fe80::1]/a", {"[fe80::1]", 80, "/a"}},
      {"http://my_host-1.lan:65535/", {"my_host-1.lan", 65535, "/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_led_url(c.url);
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_EQ(*parsed, c.parsed);
  }
}

TEST(LedUrls, AddressesThatWouldNotMakeASoundRequestAreRefused) {
  const std::string lan = "自定义灯效 Webhook 需使用局域网 http:// 地址";
  struct Case {
    // A `std::string`, not a `const char*` as in the tables above, because one address contains a
    // zero byte that must get through to the parser.
    std::string url;
    std::string error;  // the beginning of the text
  };
  // The scheme must be lowercase http. A port must be plain digits within range, so an empty one,
  // a sign or a letter is refused. Line breaks matter most: in a host or path they would end the
  // request line or a header early and add lines of their own. Spaces and text outside ASCII are
  // refused in both parts too.
  const Case cases[] = {
      {"https://lights/json", lan},
      {"ftp://lights/", lan},
      {"", lan},
      {"HTTP://lights/", lan},
      {"http://lights:99999/", "Webhook 端口无效"},
      {"http://lights:/", "Webhook 端口无效"},
      {"http://lights:8o/", "Webhook 端口无效"},
      {"http://lights:-1/", "Webhook 端口无效"},
      {"http:///json", "Webhook 主机不能为空"},
      {"http://:80/json", "Webhook 主机不能为空"},
      {"http://user@lights/", "Webhook 主机名无效"},
      {"http://li ghts/", "Webhook 主机名无效"},
      {"http://lights\r\nX-Evil/", "Webhook 主机名无效"},
      {"http://灯/", "Webhook 主机名无效"},
      {"http://lights/a b", "Webhook 路径含有"},
      {"http://lights/a\r\nX-Evil: 1", "Webhook 路径含有"},
      {"http://lights/a\tb", "Webhook 路径含有"},
      {"http://lights/灯", "Webhook 路径含有"},
      {std::string("http://lights/a\0b", 17), "Webhook 路径含有"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parse_led_url(c.url);
    ASSERT_FALSE(parsed);
    EXPECT_TRUE(parsed.error().message.starts_with(c.error)) << parsed.error().message;
  }
  EXPECT_NE(parse_led_url("https://x/").error().message.find("http://192.168."), std::string::npos)
      << "the text shows a LAN example";
}

}  // namespace
}  // namespace kr::engine
