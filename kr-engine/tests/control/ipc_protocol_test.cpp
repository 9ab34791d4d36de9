// Reading and writing the control channel's lines and records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kr/engine/control/ipc_protocol.hpp"

namespace kr::engine {
namespace {

using kr::core::json::Value;

// A text that does not parse fails the calling test but does not stop it: the caller gets a
// default Value, which is null, and its later checks run on that.
Value parse(std::string_view text) {
  auto v = kr::core::json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value();
}

// Feeds whole lines to parse_ipc_request and checks either the three fields it returns or the
// start of its refusal.
TEST(IpcProtocol, RequestLines) {
  struct Case {
    std::string_view line;
    bool ok;
    std::uint64_t id;
    std::string_view method;
    std::string_view params;        // compact, sorted
    std::string_view message = {};  // start of the reader's message when refused
  };
  // The accepted rows show what the reader tolerates: LF, CRLF or no line ending, blanks around
  // the object, members in any order, an unknown member such as "extra", and missing params, which
  // read as null. The refused rows pin the kind of error. For the id the edge is the u64 maximum:
  // 18446744073709551615 is taken, while one more no longer fits an integer, is read as a floating
  // point number and is refused as the wrong type.
  const Case cases[] = {
      {R"({"id":1,"method":"ping","params":null})"
       "\n",
       true, 1, "ping", "null"},
      {R"({"id":2,"method":"next"})"
       "\n",
       true, 2, "next", "null"},
      {R"({"method":"pause","params":{"paused":true},"id":3,"extra":[1]})"
       "\n",
       true, 3, "pause", R"({"paused":true})"},
      {R"({"id":4,"method":"ping"})"
       "\r\n",
       true, 4, "ping", "null"},
      {R"({"id":5,"method":"ping"})", true, 5, "ping", "null"},  // the stream ended without a line feed
      {" \t {\"id\":18446744073709551615,\"method\":\"ping\"} \r\n", true, 18446744073709551615u, "ping", "null"},
      {"\n", false, 0, "", "", "EOF while parsing a value"},
      {"   \r\n", false, 0, "", "", "EOF while parsing a value"},
      {R"({"method":"ping"})"
       "\n",
       false, 0, "", "", "missing field `id`"},
      {R"({"id":1})"
       "\n",
       false, 0, "", "", "missing field `method`"},
      {R"({"id":1,"id":2,"method":"ping"})"
       "\n",
       false, 0, "", "", "duplicate field `id`"},
      {R"({"id":1,"method":"ping","params":1,"params":2})"
       "\n",
       false, 0, "", "", "duplicate field `params`"},
      {R"({"id":1,"method":"ping"} x)"
       "\n",
       false, 0, "", "", "trailing characters"},
      {R"({"id":1,"method":"ping"}{})"
       "\n",
       false, 0, "", "", "trailing characters"},
      {R"({"id":-1,"method":"ping"})"
       "\n",
       false, 0, "", "", "invalid value: integer `-1`, expected u64"},
      {R"({"id":1.5,"method":"ping"})"
       "\n",
       false, 0, "", "", "invalid type: floating point `1.5`, expected u64"},
      {R"({"id":18446744073709551616,"method":"ping"})"
       "\n",
       false, 0, "", "", "invalid type: floating point"},
      {R"({"id":"1","method":"ping"})"
       "\n",
       false, 0, "", "", "invalid type: string \"1\", expected u64"},
      {R"({"id":1,"method":5})"
       "\n",
       false, 0, "", "", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"method":"ping")"
       "\n",
       false, 0, "", "", "EOF while parsing an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_ipc_request(c.line);
    // Has to be an ASSERT: the branches below dereference r or call r.error(), and each is valid
    // only for the outcome the row expects.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
    if (c.ok) {
      EXPECT_EQ(r->id, c.id);
      EXPECT_EQ(r->method, c.method);
      // Sorting the keys makes the comparison independent of the order in which params arrived.
      EXPECT_EQ(kr::core::json::write_compact(r->params, kr::core::json::KeyOrder::sorted), c.params);
    } else {
      // rfind with position 0 matches only at the very start, so this is a prefix test. The
      // position that follows is checked only for its " at line " wording, which leaves the exact
      // line and column numbers free.
      EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << r.error().message;
      EXPECT_NE(r.error().message.find(" at line "), std::string::npos) << r.error().message;
    }
  }
}

// A reply needs an id, but result and error are separate and optional: a line may carry both, one
// or neither and still be read. Members that are null count as absent, so
// {"result":null,"error":null} gives the same as {"id":1} alone. An error that is not a string,
// text after the object and a cut-off line are refused.
TEST(IpcProtocol, ReplyLines) {
  struct Case {
    std::string_view line;
    bool ok;
    std::optional<std::string_view> result;  // compact
    std::optional<std::string_view> error;
  };
  const Case cases[] = {
      {R"({"id":7,"result":{"ok":true}})", true, R"({"ok":true})", std::nullopt},
      {R"({"id":999,"result":1})"
       "\n",
       true, "1", std::nullopt},  // the id is not matched
      {R"({"id":0,"error":"引擎正在退出"})"
       "\n",
       true, std::nullopt, "引擎正在退出"},
      {R"({"id":1,"result":{"ok":true},"error":"boom"})", true, R"({"ok":true})", "boom"},
      {R"({"id":1})", true, std::nullopt, std::nullopt},
      {R"({"id":1,"result":null,"error":null,"more":[]})", true, std::nullopt, std::nullopt},
      {R"({"result":1})", false, {}, {}},
      {R"({"id":1,"error":5})", false, {}, {}},
      {R"({"id":1,"result":2} x)", false, {}, {}},
      {R"({"id":1,"res)", false, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto r = parse_ipc_response(c.line);
    ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().message);
    // Refused replies are checked for failing only; their message is not pinned, unlike those of
    // the requests.
    if (!c.ok) continue;
    // Checked first because the next step dereferences r->result whenever the row names one.
    ASSERT_EQ(r->result.has_value(), c.result.has_value());
    if (c.result) {
      EXPECT_EQ(kr::core::json::write_compact(*r->result), *c.result);
    }
    EXPECT_EQ(r->error, c.error);
  }
}

// Two orders meet in each line: the envelope keeps its own (id, method, params or id, result),
// while everything inside a generic value is sorted by key. The members below are therefore
// inserted out of order on purpose.
TEST(IpcProtocol, LinesAreCompactWithSortedKeysInGenericValues) {
  Value params = Value::object();
  params["paused"] = true;
  params["minutes"] = 30;
  // "z" goes in before "a" so that the expected text shows the sorting at the nested level too,
  // not only at the top.
  params["nested"]["z"] = 1;
  params["nested"]["a"] = Value::array();
  auto request = ipc_request_line({42, "pause", params});
  ASSERT_TRUE(request);
  EXPECT_EQ(*request, R"({"id":42,"method":"pause","params":{"minutes":30,"nested":{"a":[],"z":1},"paused":true}})"
                      "\n");

  Value result = Value::object();
  // A null member inside a result has to survive writing. It is also inserted ahead of "paused"
  // but must come out after it.
  result["pausedUntilMs"] = Value();
  result["paused"] = false;
  EXPECT_EQ(ipc_response_line(ipc_result_response(3, result)).value(),
            R"({"id":3,"result":{"paused":false,"pausedUntilMs":null}})"
            "\n");
  EXPECT_EQ(ipc_response_line(ipc_error_response(0, "无效的 JSON 请求: x")).value(),
            R"({"id":0,"error":"无效的 JSON 请求: x"})"
            "\n");
  // The unknown name is echoed with its original capitals, so the caller sees what it sent.
  EXPECT_EQ(ipc_response_line(ipc_unknown_method_response(9, "Ping")).value(), R"({"id":9,"error":"未知命令: Ping"})"
                                                                               "\n");
  // A result that is null itself is still written: only an absent one is left out.
  EXPECT_EQ(ipc_response_line(ipc_result_response(4, Value())).value(), R"({"id":4,"result":null})"
                                                                        "\n");
  // Line breaks inside texts stay escaped, so a message is always one line.
  EXPECT_EQ(ipc_response_line(ipc_error_response(5, "a\nb")).value(), R"({"id":5,"error":"a\nb"})"
                                                                      "\n");
}

TEST(IpcProtocol, MethodNamesAreExact) {
  // Each name has to survive the way to the enum and back, which catches two names mapped to one
  // method or a spelling that differs between the two functions.
  for (std::string_view name : {"ping", "next", "random", "mute", "pause", "reload", "status", "taskbar", "spectrum",
                                "shutdown", "toggle_icons"}) {
    auto m = ipc_method_from_name(name);
    ASSERT_TRUE(m) << name;
    EXPECT_EQ(ipc_method_name(*m), name);
  }
  // No folding of case, no trimming and no hyphen in place of the underscore; the empty name is
  // unknown as well.
  for (std::string_view name : {"Ping", "PING", " ping", "toggle-icons", ""})
    EXPECT_FALSE(ipc_method_from_name(name)) << name;
}

// The parameter readers never refuse: a missing value, one of the wrong type or params that are no
// object give a default, 0 for minutes and nullopt for a flag. The two are read independently from
// the same params.
TEST(IpcProtocol, PauseParameters) {
  struct Case {
    std::string_view params;
    std::uint32_t minutes;
    std::optional<bool> paused;
  };
  // Only integers count as minutes. 30.0 is a float and gives 0, as does -5. Integers above the
  // 32-bit maximum saturate instead of wrapping, so 5000000000 becomes 4294967295.
  const Case cases[] = {
      {R"({"paused":true,"minutes":30})", 30, true},
      {R"({"minutes":0})", 0, std::nullopt},
      {R"({"minutes":null,"paused":false})", 0, false},
      {R"({"minutes":-5})", 0, std::nullopt},
      {R"({"minutes":1.5})", 0, std::nullopt},
      {R"({"minutes":30.0})", 0, std::nullopt},
      {R"({"minutes":"30","paused":"yes"})", 0, std::nullopt},
      {R"({"minutes":4294967295})", 4294967295u, std::nullopt},
      {R"({"minutes":5000000000})", 4294967295u, std::nullopt},
      {R"({"minutes":18446744073709551615})", 4294967295u, std::nullopt},
      {R"({"minutes":18446744073709551616})", 0, std::nullopt},  // beyond u64: a float, so absent
      {R"({})", 0, std::nullopt},
      {R"(null)", 0, std::nullopt},
      {R"([30,true])", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Value params = parse(c.params);
    // An explicit 0 and an unusable value both come back as 0, so code behind this reader cannot
    // tell them apart.
    EXPECT_EQ(ipc_pause_minutes(params), c.minutes);
    EXPECT_EQ(ipc_bool_param(params, "paused"), c.paused);
  }
}

// Each taskbar field is read on its own; one that cannot be used is absent and does not spoil the
// others.
TEST(IpcProtocol, TaskbarParameters) {
  using kr::core::TaskbarStyle;
  struct Case {
    std::string_view params;
    std::optional<TaskbarStyle> style;
    std::optional<std::string> color;
    std::optional<float> opacity;
  };
  // A style is either a string or an object with exactly one key whose value is null, so
  // {"blur":null} equals "blur", but {"blur":1} and two keys give nothing. "blurDark" is read as
  // acrylic. Opacity is held to 0..1: 2 gives 1, -0.25 gives 0, and 1e300, far beyond what a float
  // can hold, still gives 1. An empty colour string is kept as a present value.
  const Case cases[] = {
      {R"({"style":"acrylic","color":"#112233","opacity":0.5})", TaskbarStyle::acrylic, "#112233", 0.5f},
      {R"({"style":"blurDark"})", TaskbarStyle::acrylic, {}, {}},
      {R"({"style":{"blur":null}})", TaskbarStyle::blur, {}, {}},
      {R"({"style":"system","opacity":2})", TaskbarStyle::system, {}, 1.0f},
      {R"({"style":"solid","opacity":-0.25})", TaskbarStyle::solid, {}, 0.0f},
      {R"({"style":"transparent","opacity":1e300})", TaskbarStyle::transparent, {}, 1.0f},
      {R"({"style":"Blur","color":5,"opacity":"0.5"})", {}, {}, {}},
      {R"({"style":{"blur":1}})", {}, {}, {}},
      {R"({"style":{"blur":null,"solid":null}})", {}, {}, {}},
      {R"({"style":{}})", {}, {}, {}},
      {R"({"style":["blur"]})", {}, {}, {}},
      {R"({"style":null,"color":""})", {}, "", {}},
      {R"({})", {}, {}, {}},
      {R"(null)", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const auto p = ipc_taskbar_params(parse(c.params));
    EXPECT_EQ(p.style, c.style);
    EXPECT_EQ(p.color, c.color);
    EXPECT_EQ(p.opacity, c.opacity);
  }
}

// Leaves wallpaper_id and the two HDR flags at their defaults, which the expected text shows as
// null and false. The negative x puts the monitor left of the origin, so the coordinates must stay
// signed.
MonitorStatus monitor(std::string id) {
  MonitorStatus m;
  m.id = std::move(id);
  m.name = "DISPLAY1";
  m.x = -1920;
  m.y = 0;
  m.w = 1920;
  m.h = 1080;
  m.refresh_hz = 144;
  m.primary = true;
  m.state = "播放中";
  return m;
}

// Checks the same record through both writers: as a generic value, where keys are sorted, and
// field by field, where the record's own order holds.
TEST(IpcProtocol, StatusAsAResultKeepsNullsSortsKeysAndReadsBack) {
  EngineStatus status;
  status.version = "3.0.7";
  status.paused = true;
  status.paused_until_ms = 1700000000000;
  status.monitors = {monitor("\\\\.\\DISPLAY1")};
  // Only the first monitor gets a wallpaper, so one line covers both the string and the null form
  // of wallpaperId.
  status.monitors[0].wallpaper_id = "w1";
  status.monitors.push_back(monitor("m2"));
  auto value = engine_status_value(status);
  ASSERT_TRUE(value) << value.error().message;
  // An unset activeRule is written as null, but an unset policyNote is left out altogether. The
  // backslashes of the device name are doubled by JSON escaping.
  EXPECT_EQ(
      ipc_response_line(ipc_result_response(1, *value)).value(),
      R"({"id":1,"result":{"activeRule":null,"audioActive":false,"iconsHidden":false,"monitors":[)"
      R"({"h":1080,"hdrActive":false,"hdrSupported":false,"id":"\\\\.\\DISPLAY1","name":"DISPLAY1","primary":true,)"
      R"("refreshHz":144,"state":"播放中","w":1920,"wallpaperId":"w1","x":-1920,"y":0},)"
      R"({"h":1080,"hdrActive":false,"hdrSupported":false,"id":"m2","name":"DISPLAY1","primary":true,)"
      R"("refreshHz":144,"state":"播放中","w":1920,"wallpaperId":null,"x":-1920,"y":0}],)"
      R"("paused":true,"pausedUntilMs":1700000000000,"version":"3.0.7"}})"
      "\n");
  auto back = engine_status_from_value(*value);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, status);

  // Field by field (the command bridge's reply) keeps the record's order.
  status.monitors.clear();
  // Once set, the note does appear, between iconsHidden and monitors.
  status.policy_note = "电池模式";
  EXPECT_EQ(kr::core::json::to_json_compact(status).value(),
            R"({"version":"3.0.7","paused":true,"pausedUntilMs":1700000000000,"activeRule":null,)"
            R"("audioActive":false,"iconsHidden":false,"policyNote":"电池模式","monitors":[]})");
}

// version, paused, monitors and each monitor's state must be there; activeRule may be null or
// missing, and unknown members are skipped. Since parse() expects its text to be valid JSON even
// in the rows marked false, the refusals, including that of a doubled "paused", have to come from
// the status reader.
TEST(IpcProtocol, StatusReaderRules) {
  struct Case {
    std::string_view json;
    bool ok;
  };
  const std::string_view mon =
      R"({"id":"a","name":"n","x":0,"y":0,"w":1,"h":1,"refreshHz":60,"primary":false,"state":"未设置"})";
  // The rows hold string views into this string and the next, so both must outlive the table.
  const std::string minimal = std::string(R"({"version":"1","paused":false,"monitors":[)") + std::string(mon) + "]}";
  const std::string missing_state =
      R"({"version":"1","paused":false,"monitors":[{"id":"a","name":"n","x":0,"y":0,"w":1,"h":1,"refreshHz":60,"primary":false}]})";
  const Case cases[] = {
      {minimal, true},
      {R"({"version":"1","paused":false,"monitors":[],"activeRule":null,"unknown":1})", true},
      {R"({"paused":false,"monitors":[]})", false},
      {R"({"version":"1","monitors":[]})", false},
      {R"({"version":"1","paused":false})", false},
      {R"({"version":"1","paused":false,"paused":true,"monitors":[]})", false},
      {R"({"version":"1","paused":false,"monitors":[],"pausedUntilMs":-1})", false},
      {missing_state, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto s = engine_status_from_value(parse(c.json));
    EXPECT_EQ(s.has_value(), c.ok) << (s ? "" : s.error().message);
  }
  auto s = engine_status_from_value(parse(minimal));
  ASSERT_TRUE(s);
  // With just the required members, every optional one reads as empty or false, here and in the
  // monitor below.
  EXPECT_FALSE(s->paused_until_ms || s->active_rule || s->policy_note);
  EXPECT_FALSE(s->audio_active || s->icons_hidden);
  ASSERT_EQ(s->monitors.size(), 1u);
  EXPECT_FALSE(s->monitors[0].wallpaper_id || s->monitors[0].hdr_supported || s->monitors[0].hdr_active);
}

TEST(IpcProtocol, SpectrumWritesShortestSinglePrecisionAndNullForNonFinite) {
  AudioSpectrum a;
  // Sixteenths are exact in binary, so their text is known digit by digit. Band 1 would be 0.0625
  // and is replaced below by 0.1, which has no exact form.
  for (int i = 0; i < 16; ++i) a.bands[static_cast<std::size_t>(i)] = static_cast<float>(i) / 16.0f;
  a.bands[1] = 0.1f;
  a.bass = 0.65f;
  a.mid = 1.0f;
  a.treble = 0.0f;
  a.peak = 1.0f / 3.0f;
  auto v = audio_spectrum_value(a);
  ASSERT_TRUE(v);
  // Floats are written with the fewest digits that identify them in single precision: 0.1 rather
  // than 0.10000000149, and a third as 0.33333334. Whole numbers keep their ".0".
  EXPECT_EQ(kr::core::json::write_compact(*v, kr::core::json::KeyOrder::sorted),
            "{\"bands\":[0.0,0.1,0.125,0.1875,0.25,0.3125,0.375,0.4375,0.5,0.5625,0.625,0.6875,0.75,0.8125,0.875,"
            "0.9375],\"bass\":0.65,\"mid\":1.0,\"peak\":0.33333334,\"treble\":0.0}");
  auto back = audio_spectrum_from_value(*v);
  ASSERT_TRUE(back) << back.error().message;
  // Exact equality, with no tolerance: the way through the generic value must not change a level.
  EXPECT_EQ(*back, a);

  a.bands[3] = std::numeric_limits<float>::quiet_NaN();
  a.peak = std::numeric_limits<float>::infinity();
  auto bad = audio_spectrum_value(a);
  ASSERT_TRUE(bad) << "a non-finite level still makes a reply";
  const std::string text = kr::core::json::write_compact(*bad, kr::core::json::KeyOrder::sorted);
  // Band 3 was 0.1875, between 0.125 and 0.25, so the null has to stand exactly there and the
  // array keeps its length.
  EXPECT_NE(text.find("0.125,null,0.25"), std::string::npos) << text;
  EXPECT_NE(text.find("\"peak\":null"), std::string::npos) << text;
  EXPECT_FALSE(audio_spectrum_from_value(*bad)) << "and that reply is not a spectrum";
}

// The reader wants exactly 16 numeric bands and all four levels. Whole numbers such as 0 and 1 are
// accepted as levels; strings and nulls are not.
TEST(IpcProtocol, SpectrumReaderRules) {
  const std::string b15 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  const std::string b16 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,1]";
  const std::string b17 = "[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]";
  // Joins a band list to the remaining members; the default rest is valid, so a case changes just
  // the part it is about.
  const auto with = [](const std::string& bands, std::string_view rest = R"("bass":0,"mid":0,"treble":0,"peak":1)") {
    return "{\"bands\":" + bands + "," + std::string(rest) + "}";
  };
  EXPECT_TRUE(audio_spectrum_from_value(parse(with(b16))));
  EXPECT_FALSE(audio_spectrum_from_value(parse(with(b15))));
  EXPECT_FALSE(audio_spectrum_from_value(parse(with(b17))));
  EXPECT_FALSE(audio_spectrum_from_value(parse(with("[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,\"1\"]"))));
  EXPECT_FALSE(audio_spectrum_from_value(parse(with(b16, R"("bass":0,"mid":0,"treble":0)"))));
  EXPECT_FALSE(audio_spectrum_from_value(parse(with(b16, R"("bass":0,"mid":0,"treble":0,"peak":null)"))));
  EXPECT_FALSE(audio_spectrum_from_value(parse(R"({"bass":0,"mid":0,"treble":0,"peak":1})")));
  auto m = audio_spectrum_from_value(parse(with(b15)));
  ASSERT_FALSE(m);
  // The error names the length found and the length wanted, which tells a wrong count from a wrong
  // element.
  EXPECT_EQ(m.error().message, "invalid length 15, expected an array of length 16");
}

}  // namespace
}  // namespace kr::engine
