// The pretty and compact writers, float and string layout, and round trips
// through every reader and writer.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/json_test_records.hpp"

namespace {

using namespace jt;
using kr::core::from_json_text;
using kr::core::from_json_value;
using kr::core::to_json_compact;
using kr::core::to_json_pretty;
using kr::core::to_json_value;
namespace json = kr::core::json;

// Gives each field an explicit value, so that one dropped or reset on the way shows up in a round
// trip. The values also sit at awkward places: text that needs escapes, the largest u8 and u32, a
// float that needs an exponent, and non-ASCII text in both a string and a path.
Sample full_sample() {
  Sample s;
  s.id = "line\nbreak\ttab \"quote\" back\\slash 中文 /";
  s.enabled = false;
  s.level = 255;
  s.ratio = 1e-7f;
  // Present but empty is different from absent: this note is written as "" while an unset one is
  // left out.
  s.note = "";
  s.ids = {0, 4294967295u};
  s.style = Style::acrylic;
  s.inner = {false, 0};
  s.path = "C:/wallpapers/海.mp4";
  s.fit = Style::blur;
  return s;
}

TEST(JsonWrite, PrettyLayout) {
  Sample s;
  s.id = "x";
  // The unset optionals note and fit do not appear at all, and an empty list stays on one line as
  // []. The other fields are written even when they hold their defaults.
  EXPECT_EQ(*to_json_pretty(s),
            "{\n"
            "  \"id\": \"x\",\n"
            "  \"enabled\": true,\n"
            "  \"level\": 3,\n"
            "  \"ratio\": 0.65,\n"
            "  \"ids\": [],\n"
            "  \"style\": \"system\",\n"
            "  \"inner\": {\n"
            "    \"enabled\": true,\n"
            "    \"level\": 3\n"
            "  },\n"
            "  \"path\": \"\"\n"
            "}");
  Bag b;
  b.inners = {Inner{}, Inner{false, 1}};
  // Inside a list an empty optional is written as null instead of being left out, because dropping
  // it would shift the elements after it. The whole number 2 keeps its .0 to show that it is a
  // float.
  b.maybe = {std::nullopt, 2.0f};
  b.extra = json::Value::object();
  EXPECT_EQ(*to_json_pretty(b),
            "{\n"
            "  \"levels\": {},\n"
            "  \"extra\": {},\n"
            "  \"inners\": [\n"
            "    {\n"
            "      \"enabled\": true,\n"
            "      \"level\": 3\n"
            "    },\n"
            "    {\n"
            "      \"enabled\": false,\n"
            "      \"level\": 1\n"
            "    }\n"
            "  ],\n"
            "  \"maybe\": [\n"
            "    null,\n"
            "    2.0\n"
            "  ]\n"
            "}");
}

TEST(JsonWrite, CompactLayoutAndStrings) {
  // Non-ASCII characters and the slash are written as they are; only quotes, backslashes and
  // control characters are escaped.
  EXPECT_EQ(*to_json_compact(full_sample()),
            R"({"id":"line\nbreak\ttab \"quote\" back\\slash 中文 /","enabled":false,"level":255,)"
            R"("ratio":1e-7,"note":"","ids":[0,4294967295],"style":"acrylic","inner":{"enabled":false,)"
            R"("level":0},"path":"C:/wallpapers/海.mp4","fit":"blur"})");
  Sample c;
  // The length 6 covers the six bytes of the literal, and the zero byte is appended separately
  // because a plain C string would end at it.
  c.id = std::string("\x01\x1f\b\f\r\x7f", 6) + std::string(1, '\0');
  const std::string text = *to_json_compact(c);
  EXPECT_EQ(text.substr(0, text.find(",\"enabled\"")), R"({"id":"\u0001\u001f\b\f\r)"
                                                       "\x7f"
                                                       R"(\u0000")");
}

// Plain text is scanned and copied in runs of several bytes: a character to
// escape is found wherever it falls in a run, and the text around it kept.
TEST(JsonWrite, EscapesAnywhereInALongString) {
  // Each pair is a raw character and the text expected for it. The last three need no escape and
  // check that nothing is escaped by mistake. The zero byte is built by count because a C string
  // literal would come out empty.
  const std::vector<std::pair<std::string, std::string>> specials{
      {"\"", R"(\")"},       {"\\", R"(\\)"},  {"\n", R"(\n)"}, {std::string(1, '\0'), R"(\u0000)"},
      {"\x1f", R"(\u001f)"}, {"\x7f", "\x7f"}, {" ", " "},      {"中", "中"}};
  const std::string plain = "abcdefghijklmnopqrstuvwxyz";
  for (const auto& [raw, written] : specials) {
    // Twenty plain characters surround the special one, which moves from the very start to the
    // very end. At 3 the string is abc, the special character, then d to t. This puts it at each
    // offset of a short run and also in the leftover tail.
    for (std::size_t at = 0; at <= 20; ++at) {
      Sample s;
      s.id = plain.substr(0, at) + raw + plain.substr(at, 20 - at);
      const std::string text = *to_json_compact(s);
      EXPECT_EQ(text.substr(0, text.find(",\"enabled\"")),
                "{\"id\":\"" + plain.substr(0, at) + written + plain.substr(at, 20 - at) + "\"")
          << "character " << int(static_cast<unsigned char>(raw[0])) << " at " << at;
    }
  }
}

// Each level indents by two more spaces, as deep as a document nests.
TEST(JsonWrite, PrettyIndentsEveryLevel) {
  constexpr int levels = 100;
  Bag b;
  b.extra = json::Value(1);
  for (int i = 0; i < levels; ++i) {
    json::Value outer = json::Value::array();
    // Each round wraps the previous value in one more array. Moving hands the nest over instead of
    // copying it, and the moved-from field is assigned again on the next line before anything
    // reads it.
    outer.push_back(std::move(b.extra));
    b.extra = std::move(outer);
  }
  std::string expected = "{\n  \"levels\": {},\n  \"extra\": ";
  // The offset is i + 2 because extra is already one level inside the record and the content of
  // its array is one deeper. For i = 0 the next line starts with 4 spaces.
  for (int i = 0; i < levels; ++i) expected += "[\n" + std::string(2 * (i + 2), ' ');
  expected += "1";
  // Brackets close from the innermost outwards, each aligned with the line that opened it: 200
  // spaces for i = 99, and 2 for i = 0, the column of the extra key.
  for (int i = levels - 1; i >= 0; --i) expected += "\n" + std::string(2 * (i + 1), ' ') + "]";
  expected += ",\n  \"inners\": [],\n  \"maybe\": []\n}";
  EXPECT_EQ(*to_json_pretty(b), expected);
}

// Text handed out in pieces as it is written is the same text wherever the
// pieces end: inside an escape, a multi-byte character or an indentation.
TEST(JsonWrite, StreamedTextIsTheWholeText) {
  Bag b;
  b.extra = json::Value::array();
  for (int i = 0; i < 60; ++i) {
    // The leading run has 0 to 6 letters and the trailing one 0 to 4 spaces. The combination
    // repeats only after 35 strings, so piece ends fall at many different places relative to the
    // escapes and the multi-byte characters.
    b.extra.push_back(json::Value(std::string(i % 7, 'a') + "中\"\n\\\x01/文" + std::string(i % 5, ' ')));
  }
  b.inners = {Inner{}, Inner{false, 1}};
  b.maybe = {std::nullopt, 0.65f};
  const std::string whole = *to_json_pretty(b);
  // A chunk of 1 cuts at each byte, the small odd sizes drift against the two-space indentation,
  // and 100000 is larger than the text, so that it arrives whole.
  for (const std::size_t chunk : {1u, 2u, 3u, 5u, 7u, 64u, 100000u}) {
    std::string streamed;
    int pieces = 0;
    ASSERT_TRUE(json::write_json_pretty(
        b,
        [&](std::string_view piece) {
          streamed += piece;
          ++pieces;
        },
        chunk));
    EXPECT_EQ(streamed, whole) << "pieces of " << chunk;
    // The text comes in more than one piece exactly when it is longer than the chunk. This catches
    // both a writer that ignores the size and one that sends a needless extra piece.
    EXPECT_EQ(pieces > 1, chunk < whole.size()) << "pieces of " << chunk;
  }
  // A refused record fails as the whole text does; what went out before
  // is the start of a text.
  Sample s = full_sample();
  s.path = std::filesystem::path(std::string("bad\xff.mp4"));
  std::string partial;
  // The path is written late in the record, so with chunks of 4 several pieces have already gone
  // out when it is refused. A caller that streams must therefore expect output before an error and
  // check the result.
  auto r = json::write_json_pretty(
      s, [&](std::string_view piece) { partial += piece; }, 4);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "path contains invalid UTF-8 characters");
  s.path = "ok";
  // With the path repaired, the full text must begin with exactly what was sent before the
  // failure.
  EXPECT_TRUE(to_json_pretty(s)->starts_with(partial));
  EXPECT_FALSE(partial.empty());
}

// The text written for one number of a record.
std::string number_text(const Numbers& n, std::string_view key) {
  const std::string text = *to_json_compact(n);
  // The 3 added to the key's length covers its two quotes and the colon, so at is the first
  // character of the value. For f32 that is 6 past the opening quote. The value ends at the next
  // comma or closing brace, which works because a number contains neither. The key must be present
  // in the record.
  const auto at = text.find("\"" + std::string(key) + "\":") + key.size() + 3;
  return text.substr(at, text.find_first_of(",}", at) - at);
}

TEST(JsonWrite, ShortestFloats) {
  // The digits are the fewest that read back as the same float: 123456789.0f is really 123456792,
  // and 123456790.0 is enough to find it again. Floats change to exponent form at 1e13 and between
  // 0.000001 and 1e-7. Positive exponents carry a plus sign, and numbers in plain form have a
  // decimal point.
  for (const auto& [v, text] : std::vector<std::pair<float, std::string>>{{0.65f, "0.65"},
                                                                          {1.0f, "1.0"},
                                                                          {0.0f, "0.0"},
                                                                          {-0.0f, "-0.0"},
                                                                          {0.000001f, "0.000001"},
                                                                          {1e-7f, "1e-7"},
                                                                          {2.5e13f, "2.5e+13"},
                                                                          {1e12f, "1000000000000.0"},
                                                                          {1e13f, "1e+13"},
                                                                          {123456789.0f, "123456790.0"},
                                                                          {0.85f, "0.85"},
                                                                          {-12.5f, "-12.5"},
                                                                          {3.4028235e38f, "3.4028235e+38"},
                                                                          {1e-45f, "1e-45"},
                                                                          {0.1f, "0.1"},
                                                                          {16777216.0f, "16777216.0"}}) {
    Numbers n;
    n.f32 = v;
    EXPECT_EQ(number_text(n, "f32"), text);
  }
  // Doubles change form at other points than floats: 1e15 is still written out while 1e16 is not,
  // and 0.00001 is plain where 0.000001 becomes 1e-6. The table also holds the smallest subnormal
  // and the largest finite double.
  for (const auto& [v, text] :
       std::vector<std::pair<double, std::string>>{{0.1, "0.1"},
                                                   {1.0, "1.0"},
                                                   {0.65, "0.65"},
                                                   {1e15, "1000000000000000.0"},
                                                   {1e16, "1e+16"},
                                                   {0.00001, "0.00001"},
                                                   {0.000001, "1e-6"},
                                                   {5e-324, "5e-324"},
                                                   {1.7976931348623157e308, "1.7976931348623157e+308"},
                                                   {123.456, "123.456"},
                                                   {-2.5e-10, "-2.5e-10"}}) {
    Numbers n;
    n.f64 = v;
    EXPECT_EQ(number_text(n, "f64"), text);
  }
}

// Records are stricter than generic values, for which the writer turns NaN and infinity into null.
// Here the write fails and names the field, so a setting is not silently lost.
TEST(JsonWrite, RefusesWhatJsonCannotHold) {
  Numbers n;
  n.f32 = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(to_json_pretty(n).error().message, "cannot write a non-finite float (NaN or infinity) in field `f32`");
  // Reset first, so that the next error can only come from f64.
  n.f32 = 0;
  n.f64 = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(to_json_compact(n).error().message, "cannot write a non-finite float (NaN or infinity) in field `f64`");
  EXPECT_FALSE(to_json_value(n));
  Bag b;
  // A bad element is reported under the name of the field that holds the list, without its index.
  b.maybe = {std::numeric_limits<float>::infinity()};
  EXPECT_EQ(to_json_compact(b).error().message, "cannot write a non-finite float (NaN or infinity) in field `maybe`");

  Sample s;
  s.path = std::filesystem::path(std::string("bad\xff.mp4"));
  EXPECT_EQ(to_json_pretty(s).error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(to_json_compact(s).error().message, "path contains invalid UTF-8 characters");
  EXPECT_EQ(to_json_value(s).error().message, "path contains invalid UTF-8 characters");
  // What the readers would refuse is not written either.
  Sample t;
  // 0xE9 starts a three-byte UTF-8 sequence, but the string ends right after it.
  t.id = "caf\xe9";
  EXPECT_EQ(to_json_pretty(t).error().message, "string contains invalid UTF-8 characters");
  t.id = "ok";
  // These bytes have the shape of a three-byte character but encode the surrogate U+D800, which
  // UTF-8 forbids. A check of lead and continuation bytes alone would let it through.
  t.note = "\xed\xa0\x80";
  EXPECT_EQ(to_json_compact(t).error().message, "string contains invalid UTF-8 characters");
}

// Sends a record through pretty text, compact text, a generic value built directly, and a generic
// value parsed from the pretty text, and expects an equal record each time. T needs a Describe and
// an operator==. An ASSERT leaves only this function, so the calling test goes on with its next
// record.
template <class T>
void expect_round_trips(const T& v) {
  auto pretty = to_json_pretty(v);
  ASSERT_TRUE(pretty) << pretty.error().message;
  auto from_pretty = from_json_text<T>(*pretty);
  ASSERT_TRUE(from_pretty) << from_pretty.error().message;
  EXPECT_EQ(*from_pretty, v);
  auto compact = to_json_compact(*from_pretty);
  ASSERT_TRUE(compact);
  auto from_compact = from_json_text<T>(*compact);
  ASSERT_TRUE(from_compact);
  EXPECT_EQ(*from_compact, v);
  auto value = to_json_value(v);
  ASSERT_TRUE(value);
  // Ties the two writing routes together: the generic value must hold the same members, in the
  // same order and number format, as the text written straight from the record.
  EXPECT_EQ(json::write_compact(*value), *compact);
  auto from_value = from_json_value<T>(*value);
  ASSERT_TRUE(from_value) << from_value.error().message;
  EXPECT_EQ(*from_value, v);
  // A parsed value may store numbers differently from one built in code, so it gets its own pass
  // through the value reader.
  auto reparsed = json::parse(*pretty);
  ASSERT_TRUE(reparsed);
  auto from_parsed = from_json_value<T>(*reparsed);
  ASSERT_TRUE(from_parsed);
  EXPECT_EQ(*from_parsed, v);
}

TEST(JsonWrite, RoundTripsThroughEveryCodec) {
  expect_round_trips(full_sample());
  Sample empty;
  empty.id = "";
  expect_round_trips(empty);
  // Unsigned maxima, signed minima, the lowest finite float and the smallest subnormal double.
  // Equality is exact, so a rounding error in the last digit would fail.
  Numbers n{255, 65535, 4294967295u, UINT64_MAX, -128, -32768, INT32_MIN, INT64_MIN, -3.4028235e38f, 5e-324};
  expect_round_trips(n);
  // The opposite ends: small unsigned values, signed maxima, and the smallest normal float and
  // double.
  Numbers m{0, 1, 2, 3, 127, 32767, INT32_MAX, INT64_MAX, 1.17549435e-38f, 2.2250738585072014e-308};
  expect_round_trips(m);
  Bag b;
  b.levels = {{"a", 1}, {"é", 255}};
  b.inners = {Inner{}, Inner{false, 9}};
  b.maybe = {1.5f};
  b.extra = json::Value::object();
  b.extra["list"].push_back(json::Value(1));
  b.extra["list"].push_back(json::Value("two"));
  expect_round_trips(b);
  Holder h{"h", Tagged{TagKind::week, 0, {1, 7}}};
  expect_round_trips(h);
}

// Two optionals that differ only in how they are described below, so a difference in the output
// comes from the description and not from the type.
struct Status {
  std::optional<std::string> active_rule;
  std::optional<std::uint64_t> paused_until_ms;
  friend bool operator==(const Status&, const Status&) = default;
};

}  // namespace

// The unnamed namespace is closed first because a specialization must be declared in a namespace
// that encloses the template. It also has to come before the first use of Status with the codec.
template <>
struct kr::core::json::Describe<Status> {
  static constexpr std::string_view name = "Status";
  // null_when_empty keeps the key in the output with null when there is no value. The other field
  // follows the default and is left out.
  static constexpr auto fields = std::tuple{field("activeRule", &Status::active_rule).null_when_empty(),
                                            field("pausedUntilMs", &Status::paused_until_ms)};
};

namespace {

TEST(JsonWrite, OptionalWrittenAsNullWhenAsked) {
  EXPECT_EQ(*to_json_compact(Status{}), R"({"activeRule":null})");
  EXPECT_EQ(*to_json_compact(Status{"r", 5}), R"({"activeRule":"r","pausedUntilMs":5})");
  // The generic value route has to keep the null member too, and not only the text writer.
  EXPECT_EQ(json::write_compact(*to_json_value(Status{})), R"({"activeRule":null})");
  expect_round_trips(Status{});
}

TEST(JsonWrite, EmptyObjectReadsAsTheDefaults) {
  // Even the nested object is empty, so both levels are filled from their member defaults. Writing
  // the result then spells out each of those defaults.
  auto r = from_json_text<Rule>(R"({"inner":{}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, Rule{});
  EXPECT_EQ(*to_json_compact(*r), R"({"id":"","name":"","on":true,"inner":{"enabled":true,"level":3},"count":0})");
  // An optional given as null is absent and stays unwritten.
  auto s = from_json_text<Sample>(R"({"id":"x","note":null,"fit":null})");
  ASSERT_TRUE(s);
  EXPECT_EQ(to_json_compact(*s)->find("note"), std::string::npos);
  EXPECT_EQ(to_json_compact(*s)->find("fit"), std::string::npos);
}

}  // namespace
