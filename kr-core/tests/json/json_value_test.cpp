// Generic values: parsing, writing (sorted keys for replies), and the value
// reader's messages, which carry no position.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/json_test_records.hpp"

namespace {

using namespace jt;
using kr::core::from_json_value;
namespace json = kr::core::json;

// Gives the parsed value, or a default Value when the text is refused. The failure is recorded
// without ending the test, so the caller's own checks still run on something usable. The message
// after << is evaluated only when the check fails, so error() is not called on a good result.
json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << v.error().message;
  return v ? *v : json::Value();
}

// The two integers sit at the ends of the unsigned and signed 64-bit ranges. A double has 53 bits
// of precision and would round 18446744073709551615 up to 2^64, so integers must be held as
// integers from parse to read.
TEST(JsonValue, ParsesEveryTypeExactly) {
  const json::Value v = parsed(R"({"u":18446744073709551615,"i":-9223372036854775808,"f":1.5,"big":1e300,"z":-0,)"
                               R"("s":"\u00e9","a":[true,false,null],"o":{}})");
  EXPECT_EQ(v.find("u")->as_u64(), UINT64_MAX);
  EXPECT_EQ(v.find("i")->as_i64(), INT64_MIN);
  // A negative integer has no unsigned reading: as_u64 comes back empty instead of wrapping
  // around.
  EXPECT_FALSE(v.find("i")->as_u64());
  EXPECT_TRUE(v.find("u")->is_integer());
  EXPECT_FALSE(v.find("f")->is_integer());
  EXPECT_EQ(v.find("f")->as_f64(), 1.5);
  EXPECT_EQ(v.find("big")->as_f64(), 1e300);
  // -0 has to be kept as a floating value, since an integer zero has no sign. signbit is needed
  // because -0.0 == 0.0 is true and would hide a lost sign.
  EXPECT_TRUE(std::signbit(*v.find("z")->as_f64()));
  EXPECT_EQ(*v.find("s")->if_string(), "\xC3\xA9");
  EXPECT_EQ(v.find("a")->if_array()->size(), 3u);
  EXPECT_TRUE(v.find("o")->if_object()->empty());
  EXPECT_EQ(v.find("missing"), nullptr);
  // At the end of the text the column is that of the last byte read: four for "[1,2". For 1e999 it
  // is column 10, the last digit of the number, and for trailing text it is the first character
  // that does not belong.
  EXPECT_EQ(json::parse("[1,2").error().message, "EOF while parsing a list at line 1 column 4");
  EXPECT_EQ(json::parse("{\"a\":1e999}").error().message, "number out of range at line 1 column 10");
  EXPECT_EQ(json::parse("nul").error().message, "EOF while parsing a value at line 1 column 3");
  EXPECT_EQ(json::parse(" ").error().message, "EOF while parsing a value at line 1 column 1");
  EXPECT_EQ(json::parse("{} {}").error().message, "trailing characters at line 1 column 4");
}

// An object is an ordered list of members, so all three survive parsing and the default writer
// repeats them as read. Lookup by key gives the last match, here 3. Sorted writing merges the
// repeats under the same rule, so both views agree on b.
TEST(JsonValue, KeepsRepeatedKeysInOrder) {
  const json::Value v = parsed(R"({"b":1,"a":2,"b":3})");
  ASSERT_EQ(v.if_object()->size(), 3u);
  EXPECT_EQ(v.find("b")->as_u64(), 3u);
  EXPECT_EQ(json::write_compact(v), R"({"b":1,"a":2,"b":3})");
  EXPECT_EQ(json::write_compact(v, json::KeyOrder::sorted), R"({"a":2,"b":3})");
}

TEST(JsonValue, WritesRepliesWithSortedKeysAndNullForNonFinite) {
  // Indexing a fresh Value by key makes it an object, and push_back on a fresh member makes that
  // member an array, so a reply needs no set-up.
  json::Value reply;
  reply["paused"] = true;
  reply["minutes"] = 5;
  // A float keeps its own precision inside a Value. Widened to double first, 0.65f would be
  // written as 0.6499999761581421 instead of 0.65.
  reply["level"] = 0.65f;
  reply["wide"] = 0.65;
  reply["nan"] = std::numeric_limits<float>::quiet_NaN();
  reply["inf"] = std::numeric_limits<double>::infinity();
  reply["neg"] = -3;
  reply["list"].push_back(json::Value("é\n"));
  reply["list"].push_back(json::Value::object());
  // Assigning through an existing key replaces its value. The expected text has a single paused,
  // now false, unlike an object parsed with repeated keys.
  reply["paused"] = false;
  EXPECT_EQ(
      json::write_compact(reply, json::KeyOrder::sorted),
      R"({"inf":null,"level":0.65,"list":["é\n",{}],"minutes":5,"nan":null,"neg":-3,"paused":false,"wide":0.65})");
  EXPECT_EQ(json::write_pretty(parsed(R"({"b":[1,{"c":[]}],"a":{}})"), json::KeyOrder::sorted),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"c\": []\n    }\n  ]\n}");
  // A reply stays readable whatever bytes a string holds.
  json::Value odd(
      "a\xff\xe4\xb8"
      "b\xe4\xb8\xad");
  // Each bad byte becomes its own U+FFFD: one for \xff, then one each for \xe4 and \xb8, which
  // start a three-byte character that b cuts short. The complete character after b passes
  // unchanged. The literals are split because b is a hex digit and would otherwise join the escape
  // before it.
  EXPECT_EQ(json::write_compact(odd),
            "\"a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
            "b\xE4\xB8\xAD\"");
  // A record's Value field is a generic object: written sorted.
  Bag b;
  b.extra = parsed(R"({"z":1,"a":2})");
  // The record's own fields keep their described order, levels before extra, while the keys inside
  // extra are sorted.
  EXPECT_EQ(*kr::core::to_json_compact(b), R"({"levels":{},"extra":{"a":2,"z":1},"inners":[],"maybe":[]})");
}

TEST(JsonValue, ValueReaderMessagesHaveNoPosition) {
  struct Case {
    const char* input;
    const char* message;
  };
  // Two cases point into this string through c_str(), so it has to outlive the loop. The list
  // includes the alternative spelling blurDark, and matching is case-sensitive: Blur is refused.
  const std::string list =
      "unknown variant `Blur`, expected one of `system`, `transparent`, `acrylic`, `blurDark`, `blur`, `solid`";
  for (const auto& c : std::vector<Case>{
           {"{}", "missing field `id`"},
           {R"({"id":"x","id":"y"})", "duplicate field `id`"},
           {R"({"id":null})", "invalid type: null, expected a string"},
           {R"({"id":"x","level":300})", "invalid value: integer `300`, expected u8"},
           {R"({"id":"x","level":-1})", "invalid value: integer `-1`, expected u8"},
           {R"({"id":"x","level":1.0})", "invalid type: floating point `1.0`, expected u8"},
           {R"({"id":"x","ratio":"1"})", "invalid type: string \"1\", expected f32"},
           {R"({"id":"x","ratio":1e39})", "invalid value: floating point `1e39`, expected f32"},
           {R"({"id":"x","ids":{}})", "invalid type: map, expected a sequence"},
           {R"({"id":"x","inner":[true,1,2]})", "invalid length 3, expected fewer elements in array"},
           {R"({"id":"x","inner":5})", "invalid type: integer `5`, expected struct Inner"},
           {R"({"id":"x","style":"Blur"})", list.c_str()},
           {R"({"id":"x","style":{"Blur":null}})", list.c_str()},
           {R"({"id":"x","style":{}})", "invalid value: map, expected map with a single key"},
           {R"({"id":"x","style":{"blur":null,"solid":null}})", "invalid value: map, expected map with a single key"},
           {R"({"id":"x","style":{"blur":true}})", "invalid type: boolean `true`, expected unit"},
           {R"({"id":"x","style":null})", "invalid type: null, expected string or map"},
           {R"({"id":"x","style":[]})", "invalid type: sequence, expected string or map"},
           {R"({"id":"x","style":2})", "invalid type: integer `2`, expected string or map"},
           {R"({"id":"x","path":false})", "invalid type: boolean `false`, expected path string"},
           {"[]", "invalid length 0, expected struct Sample with 10 elements"},
           {R"(["x",true,1,0.5,null,[],"solid",{},"p",null,"extra"])",
            "invalid length 11, expected fewer elements in array"},
           {R"("text\n")", "invalid type: string \"text\\n\", expected struct Sample"},
       }) {
    // Both stages are in play: the text must parse cleanly before the reader sees it. The
    // duplicate id case depends on the generic value keeping repeated keys; merged at parse time,
    // the second id could no longer be reported.
    auto r = from_json_value<Sample>(parsed(c.input));
    if (r) {
      ADD_FAILURE() << "read " << c.input;
    } else {
      // error() is reached only in this branch, when the result holds no record.
      EXPECT_EQ(r.error().message, c.message) << "input: " << c.input;
    }
  }
  // The number is INT64_MAX + 1. It fits an unsigned 64-bit integer, so parsing accepts it and the
  // range check of the i64 field refuses it.
  EXPECT_EQ(from_json_value<Numbers>(parsed(R"({"i64":9223372036854775808})")).error().message,
            "invalid value: integer `9223372036854775808`, expected i64");
  // The tag decides which other field is needed: kind day asks for day, and its absence is an
  // error.
  EXPECT_EQ(from_json_value<Holder>(parsed(R"({"when":{"kind":"day"}})")).error().message, "missing field `day`");
  EXPECT_EQ(from_json_value<Holder>(parsed(R"({"when":{"kind":5}})")).error().message,
            "invalid type: integer `5`, expected variant identifier");
  EXPECT_EQ(from_json_value<Holder>(parsed(R"({"when":{"kind":"day","kind":"week"}})")).error().message,
            "duplicate field `kind`");
  // Here days comes before the tag that gives it meaning, so the reader must not depend on kind
  // being the first member.
  auto late = from_json_value<Holder>(parsed(R"({"when":{"days":[2],"kind":"week"}})"));
  ASSERT_TRUE(late);
  EXPECT_EQ(late->when.days, std::vector<std::uint8_t>{2});
  // A record may also be given as an array, read by position. One element is too few for the five
  // fields of Rule, and the message counts what was there.
  EXPECT_EQ(from_json_value<Rule>(parsed(R"(["a"])")).error().message,
            "invalid length 1, expected struct Rule with 5 elements");
}

TEST(JsonValue, ValueReaderAcceptsWhatTheTextReaderAccepts) {
  // Covers the lenient forms together: an enum as a one-key map holding null, an alternative enum
  // spelling, an integer for a float, an unknown key that is skipped, and members in another order
  // than the record's.
  auto r = from_json_value<Sample>(
      parsed(R"({"fit":{"solid":null},"style":"blurDark","id":"x","ratio":2,"Unknown":[{}],"note":null})"));
  ASSERT_TRUE(r) << r.error().message;
  // blurDark is only an alternative input name for acrylic; the writers put out acrylic.
  EXPECT_EQ(r->style, Style::acrylic);
  EXPECT_EQ(r->fit, Style::solid);
  EXPECT_EQ(r->ratio, 2.0f);
  EXPECT_FALSE(r->note);
  // Values built in code hold single-precision floats as they are.
  json::Value v;
  v["id"] = "y";
  v["ratio"] = 0.45f;
  auto s = from_json_value<Sample>(v);
  ASSERT_TRUE(s);
  // The comparison is exact, so the float must pass through the Value and back without changing a
  // bit.
  EXPECT_EQ(s->ratio, 0.45f);
  EXPECT_EQ(from_json_value<Style>(json::Value("blur")), Style::blur);
}

}  // namespace
