// The text reader: every rule of record reading, with exact messages and
// positions.

#include <gtest/gtest.h>

#include <string>

#include "support/json_test_records.hpp"

namespace {

using kr::core::from_json_text;
using namespace jt;

// A bad input and the whole message it must give, position included, so a column off by one fails
// the case.
struct ErrorCase {
  std::string input;
  std::string message;
};

template <class T>
void expect_errors(const std::vector<ErrorCase>& cases) {
  // Failures here do not stop the loop, so one run shows the whole table. gtest reports a line in
  // this helper, which is why the messages carry the input.
  for (const auto& c : cases) {
    auto r = from_json_text<T>(c.input);
    if (r) {
      ADD_FAILURE() << "read " << c.input << " but expected: " << c.message;
    } else {
      EXPECT_EQ(r.error().message, c.message) << "input: " << c.input;
    }
  }
}

TEST(JsonText, RecordObjectRules) {
  expect_errors<Sample>({
      {"{}", "missing field `id` at line 1 column 2"},
      {R"({"id":"x","id":"y"})", "duplicate field `id` at line 1 column 14"},
      {R"({"id":"x","id")", "duplicate field `id` at line 1 column 14"},
      {R"({"id":null})", "invalid type: null, expected a string at line 1 column 10"},
      {R"({"id":"x","enabled":1})", "invalid type: integer `1`, expected a boolean at line 1 column 21"},
      {R"({"id":"x","ids":{}})", "invalid type: map, expected a sequence at line 1 column 16"},
      {R"({"id":"x","ids":"1"})", "invalid type: string \"1\", expected a sequence at line 1 column 19"},
      {R"({"id":"x","inner":"no"})", "invalid type: string \"no\", expected struct Inner at line 1 column 22"},
      {R"({"id":"x","inner":null})", "invalid type: null, expected struct Inner at line 1 column 22"},
      {R"({"id":"x","path":7})", "invalid type: integer `7`, expected path string at line 1 column 18"},
      {R"({"id":"x","note":false})", "invalid type: boolean `false`, expected a string at line 1 column 22"},
      {"5", "invalid type: integer `5`, expected struct Sample at line 1 column 1"},
      {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
      {R"("x")", "invalid type: string \"x\", expected struct Sample at line 1 column 3"},
      {"\n\n  {\"id\":\"x\",\n \"level\": true}", "invalid type: boolean `true`, expected u8 at line 4 column 14"},
  });
}

TEST(JsonText, RecordDefaultsAndSkippedKeys) {
  // "Id" differs from "id" in case, so it is skipped like an unknown key. The skipped 2.5e400 is
  // beyond the f64 range but does not fail, whereas an f64 field refuses 1e309. Null leaves note
  // and fit at their defaults.
  auto r = from_json_text<Sample>(
      R"({"Id":1,"id":"x","unknown":{"a":[1,2.5e400,{"b":null}],"c":"\u00e9"},"note":null,"fit":null})");
  ASSERT_TRUE(r) << r.error().message;
  Sample want;
  want.id = "x";
  EXPECT_EQ(*r, want);

  // A present nested record takes its own defaults for missing keys.
  auto n = from_json_text<Sample>(R"({"id":"x","inner":{"level":9}})");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_TRUE(n->inner.enabled);
  EXPECT_EQ(n->inner.level, 9);

  // Skipped values must still be well formed.
  expect_errors<Sample>({
      {R"({"id":"x","u":[1,]})", "expected value at line 1 column 18"},
      {R"({"id":"x","u":{"a":1,}})", "key must be a string at line 1 column 22"},
      {R"({"id":"x","u":[1 2]})", "expected `,` or `]` at line 1 column 18"},
      {R"({"id":"x","u":{"a" 1}})", "expected `:` at line 1 column 20"},
      {R"({"id":"x","u":tru})", "expected ident at line 1 column 18"},
      {R"({"id":"x","u":"\q"})", "invalid escape at line 1 column 17"},
      {R"({"id":"x","u":"\ud800"})", "unexpected end of hex escape at line 1 column 22"},
      {R"({"id":"x","u":[)", "EOF while parsing a list at line 1 column 15"},
      {R"({"id":"x","u":-})", "invalid number at line 1 column 16"},
      {R"({"id":"x","u":-)", "invalid number at line 1 column 15"},
      {R"({"id":"x","u":1.)", "invalid number at line 1 column 16"},
      {R"({"id":"x","u":1e+)", "invalid number at line 1 column 17"},
      {R"({"id":"x","level":1e+)", "EOF while parsing a value at line 1 column 21"},
  });
}

TEST(JsonText, PositionalForm) {
  // An array fills the fields in order; this one stops after three and the rest take their
  // defaults, such as 0.65 for ratio.
  auto r = from_json_text<Sample>(R"(["x",false,7])");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, "x");
  EXPECT_FALSE(r->enabled);
  EXPECT_EQ(r->level, 7);
  EXPECT_EQ(r->ratio, 0.65f);

  // Inner accepts an empty array because its fields have defaults; below, an empty array fails for
  // Sample, whose id has none.
  auto inner = from_json_text<Sample>(R"({"id":"x","inner":[]})");
  ASSERT_TRUE(inner);
  EXPECT_EQ(inner->inner, Inner{});

  expect_errors<Sample>({
      {"[]", "invalid length 0, expected struct Sample with 10 elements at line 1 column 2"},
      {R"({"id":"x","inner":[true,4,5]})", "trailing characters at line 1 column 27"},
      {R"({"id":"x","inner":[true,4,]})", "trailing comma at line 1 column 27"},
  });
  // The length is the number of elements found, 2 of 5. In the second case the sixth element, at
  // column 20, is one too many.
  expect_errors<Rule>({
      {R"(["a","b"])", "invalid length 2, expected struct Rule with 5 elements at line 1 column 9"},
      {R"(["a","b",true,{},1,2])", "trailing characters at line 1 column 20"},
  });
}

TEST(JsonText, Enumerations) {
  // "blurDark" is a second input name for acrylic. A variant may also be written as an object with
  // its name as the key and null as the value.
  auto alias = from_json_text<Sample>(R"({"id":"x","style":"blurDark","fit":{"blur":null}})");
  ASSERT_TRUE(alias) << alias.error().message;
  EXPECT_EQ(alias->style, Style::acrylic);
  EXPECT_EQ(alias->fit, Style::blur);

  // The message lists the alias too, so a new name or alias changes this string.
  const std::string list = "expected one of `system`, `transparent`, `acrylic`, `blurDark`, `blur`, `solid`";
  // Names are case-sensitive. A value that opens neither a string nor an object is refused at its
  // first character, so 5 and null both give column 19. The object form must hold exactly one
  // entry: an empty one fails at its closing brace, and with two the error is at column 30, the
  // end of the first null.
  expect_errors<Sample>({
      {R"({"id":"x","style":"Blur"})", "unknown variant `Blur`, " + list + " at line 1 column 24"},
      {R"({"id":"x","style":{"Blur":null}})", "unknown variant `Blur`, " + list + " at line 1 column 25"},
      {R"({"id":"x","style":{"blur":1}})", "invalid type: integer `1`, expected unit at line 1 column 27"},
      {R"({"id":"x","style":{"blur":{}}})", "invalid type: map, expected unit at line 1 column 26"},
      {R"({"id":"x","style":{5:null}})", "invalid type: integer `5`, expected variant identifier at line 1 column 20"},
      {R"({"id":"x","style":{}})", "expected value at line 1 column 20"},
      {R"({"id":"x","style":{"blur":null,"solid":null}})", "expected value at line 1 column 30"},
      {R"({"id":"x","style":5})", "expected value at line 1 column 19"},
      {R"({"id":"x","style":null})", "expected value at line 1 column 19"},
      {R"({"id":"x","style":{"blur" null}})", "expected `:` at line 1 column 27"},
      {R"({"id":"x","style":{"blur":null)", "EOF while parsing an object at line 1 column 30"},
  });
  expect_errors<Tagged>({
      {R"({"kind":"Day"})", "unknown variant `Day`, expected `day` or `week` at line 1 column 13"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"({"kind":{"day":null}})", "invalid type: map, expected variant identifier at line 1 column 8"},
  });
}

TEST(JsonText, Integers) {
  auto r = from_json_text<Numbers>(
      R"({"u8":255,"u16":65535,"u32":4294967295,"u64":18446744073709551615,"i8":-128,"i16":-32768,)"
      R"("i32":-2147483648,"i64":-9223372036854775808})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->u64, UINT64_MAX);
  EXPECT_EQ(r->i64, INT64_MIN);
  EXPECT_EQ(r->i8, -128);
  // "Invalid value" is an integer outside the field's range; "invalid type" covers numbers held as
  // floats, which includes 1.0 and -0. Integers beyond 64 bits become floats: 18446744073709551616
  // is 2^64, one past the u64 maximum, while 9223372036854775808 still fits u64 and so is an
  // out-of-range integer for i64. A number cut short by a brace is invalid, but one cut short
  // after its point by the end of the text is an EOF error.
  expect_errors<Numbers>({
      {R"({"u8":256})", "invalid value: integer `256`, expected u8 at line 1 column 9"},
      {R"({"u8":-1})", "invalid value: integer `-1`, expected u8 at line 1 column 8"},
      {R"({"u8":-0})", "invalid type: floating point `-0.0`, expected u8 at line 1 column 8"},
      {R"({"u8":1.0})", "invalid type: floating point `1.0`, expected u8 at line 1 column 9"},
      {R"({"u8":1.5})", "invalid type: floating point `1.5`, expected u8 at line 1 column 9"},
      {R"({"u8":1e3})", "invalid type: floating point `1000.0`, expected u8 at line 1 column 9"},
      {R"({"u8":"3"})", "invalid type: string \"3\", expected u8 at line 1 column 9"},
      {R"({"u8":[3]})", "invalid type: sequence, expected u8 at line 1 column 6"},
      {R"({"u16":65536})", "invalid value: integer `65536`, expected u16 at line 1 column 12"},
      {R"({"u32":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 17"},
      {R"({"u64":18446744073709551616})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 27"},
      {R"({"i8":128})", "invalid value: integer `128`, expected i8 at line 1 column 9"},
      {R"({"i32":2147483648})", "invalid value: integer `2147483648`, expected i32 at line 1 column 17"},
      {R"({"i32":-2147483649})", "invalid value: integer `-2147483649`, expected i32 at line 1 column 18"},
      {R"({"i64":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 26"},
      {R"({"i64":-9223372036854775809})",
       "invalid type: floating point `-9.223372036854776e18`, expected i64 at line 1 column 27"},
      {R"({"u8":01})", "invalid number at line 1 column 8"},
      {R"({"u8":1.})", "invalid number at line 1 column 9"},
      {R"({"u8":1e})", "invalid number at line 1 column 9"},
      {R"({"u8":-})", "invalid number at line 1 column 8"},
      {R"({"u8":+1})", "expected value at line 1 column 7"},
      {R"({"u8":1)", "EOF while parsing an object at line 1 column 7"},
      {R"({"u8":)", "EOF while parsing a value at line 1 column 6"},
      {R"({"u8":1.)", "EOF while parsing a value at line 1 column 8"},
  });
}

TEST(JsonText, Floats) {
  auto r = from_json_text<Numbers>(R"({"f32":1,"f64":-2.5E-3})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->f32, 1.0f);
  EXPECT_EQ(r->f64, -0.0025);
  // The nearest f32 to the digits, not the f32 nearest to the nearest f64.
  auto near = from_json_text<Numbers>(R"({"f32":1.00000005960464477550,"f64":1e-400})");
  ASSERT_TRUE(near);
  EXPECT_EQ(near->f32, 1.00000011920928955078125f);
  EXPECT_EQ(near->f64, 0.0);
  auto edge = from_json_text<Numbers>(R"({"f32":3.4028235e38,"f64":1.7976931348623157e308})");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->f32, 3.4028235e38f);
  // Two limits apply. 1e39 fits f64 but not f32, so it is an invalid value for the field; 1e400
  // does not fit f64 either and is a number out of range whatever the field's width.
  expect_errors<Numbers>({
      {R"({"f32":1e39})", "invalid value: floating point `1e39`, expected f32 at line 1 column 11"},
      {R"({"f32":-3.5e38})", "invalid value: floating point `-3.5e38`, expected f32 at line 1 column 14"},
      {R"({"f64":1e309})", "number out of range at line 1 column 12"},
      {R"({"f64":-1.8e308})", "number out of range at line 1 column 15"},
      {R"({"f32":1e400})", "number out of range at line 1 column 12"},
      {R"({"f64":"1"})", "invalid type: string \"1\", expected f64 at line 1 column 10"},
      {R"({"f64":null})", "invalid type: null, expected f64 at line 1 column 11"},
  });
}

TEST(JsonText, Strings) {
  // The pair d83d, de00 is 0x10000 + (0x3D << 10) + 0x200 = U+1F600, expected below as the bytes
  // F0 9F 98 80.
  auto r = from_json_text<Sample>(R"({"id":"a\"\\\/\b\f\n\r\t\u0041\u00e9\u4e2d\ud83d\ude00\u0000z","note":"中文"})");
  ASSERT_TRUE(r) << r.error().message;
  // The NUL is appended on its own because a std::string built from a literal stops at the first
  // one.
  EXPECT_EQ(r->id, std::string("a\"\\/\b\f\n\r\tA\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80") + std::string(1, '\0') + "z");
  EXPECT_EQ(r->note, "中文");
  expect_errors<Sample>({
      {R"({"id":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud800x"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"id":"\ud800\n"})", "unexpected end of hex escape at line 1 column 15"},
      {R"({"id":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"id":"\ud83d\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"id":"\x"})", "invalid escape at line 1 column 9"},
      {R"({"id":"\u12G4"})", "invalid escape at line 1 column 13"},
      {R"({"id":"\u12)", "EOF while parsing a string at line 1 column 11"},
      {"{\"id\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {"{\"id\":\"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"{\"id\":\"a\x1f\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {std::string("{\"id\":\"\0\"}", 10),
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {"{\"id\":\"\xff\"}", "invalid unicode code point at line 1 column 9"},
      {"{\"id\":\"\xc0\xaf\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"id\":\"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 11"},
      {"{\"id\":\"\xe4\xb8\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"id\":\"x\",\"u\":\"\xff\"}", "invalid unicode code point at line 1 column 17"},
      {R"({"id":"abc)", "EOF while parsing a string at line 1 column 10"},
      {R"({"id":"abc\)", "EOF while parsing a string at line 1 column 11"},
  });
}

TEST(JsonText, WholeText) {
  // Space, tab, CR and LF may surround the record; a form feed is refused on both sides below.
  EXPECT_TRUE(from_json_text<Sample>(" \t\r\n{\"id\":\"x\"} \t\r\n"));
  // A byte order mark is not skipped and fails at its first byte. Empty text gives column 0, as
  // nothing was consumed. When the text ends early, the error tells what was awaited: after a
  // finished field the rest of the object, after a comma a value.
  expect_errors<Sample>({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{\"id\":\"x\"}", "expected value at line 1 column 1"},
      {"{\"id\":\"x\"} x", "trailing characters at line 1 column 12"},
      {"{\"id\":\"x\"}{}", "trailing characters at line 1 column 11"},
      {"{\"id\":\"x\"}\x0c", "trailing characters at line 1 column 11"},
      {"\x0c{\"id\":\"x\"}", "expected value at line 1 column 1"},
      {R"({"id":"x",})", "trailing comma at line 1 column 11"},
      {R"({"id":"x" "level":1})", "expected `,` or `}` at line 1 column 11"},
      {R"({"id" "x"})", "expected `:` at line 1 column 7"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({"id":"x")", "EOF while parsing an object at line 1 column 9"},
      {R"({"id":"x",)", "EOF while parsing a value at line 1 column 10"},
      {R"({"id":"x","ids":[1,2,]})", "trailing comma at line 1 column 22"},
      {R"({"id":"x","ids":[1 2]})", "expected `,` or `]` at line 1 column 20"},
      {R"({"id":"x","ids":[1,"a"]})", "invalid type: string \"a\", expected u32 at line 1 column 22"},
      {R"({"id":"x","ids":[1)", "EOF while parsing a list at line 1 column 18"},
  });
}

TEST(JsonText, NestingLimit) {
  // nest(2) is [[]], so bracket n opens level n at column n.
  auto nest = [](int n) {
    return std::string(static_cast<std::size_t>(n), '[') + std::string(static_cast<std::size_t>(n), ']');
  };
  EXPECT_TRUE(kr::core::json::parse(nest(127)));
  EXPECT_EQ(kr::core::json::parse(nest(128)).error().message, "recursion limit exceeded at line 1 column 128");
  // Skipped values count too: the record itself is one level.
  EXPECT_TRUE(from_json_text<Sample>(R"({"id":"x","u":)" + nest(126) + "}"));
  // The 14 characters before the brackets hold the record's own level, so the 127th bracket is
  // level 128, at column 14 + 127 = 141.
  EXPECT_EQ(from_json_text<Sample>(R"({"id":"x","u":)" + nest(127) + "}").error().message,
            "recursion limit exceeded at line 1 column 141");
}

TEST(JsonText, MapsAndValues) {
  auto r = from_json_text<Bag>(
      R"({"levels":{"b":2,"a":1,"b":3},"extra":{"z":[1,-2,2.5,"s",null,true]},"inners":[{},[false]],"maybe":[null,1]})");
  ASSERT_TRUE(r) << r.error().message;
  // A repeated map key is no error: the later 3 replaces the 2. A repeated record field is refused
  // instead.
  EXPECT_EQ(r->levels, (std::map<std::string, std::uint8_t>{{"a", 1}, {"b", 3}}));
  EXPECT_EQ(kr::core::json::write_compact(r->extra), R"({"z":[1,-2,2.5,"s",null,true]})");
  ASSERT_EQ(r->inners.size(), 2u);
  EXPECT_FALSE(r->inners[1].enabled);
  EXPECT_EQ(r->maybe, (std::vector<std::optional<float>>{std::nullopt, 1.0f}));
  expect_errors<Bag>({{R"({"levels":[]})", "invalid type: sequence, expected a map at line 1 column 10"},
                      {R"({"levels":{"a":300}})", "invalid value: integer `300`, expected u8 at line 1 column 18"}});
}

TEST(JsonText, FieldWithItsOwnCodec) {
  auto r = from_json_text<Swatch>(R"({"rgb":"#ff8000","name":"n"})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->rgb, 0xff8000u);
  // The writer does not follow the input's key order: rgb came first there.
  EXPECT_EQ(*kr::core::to_json_compact(*r), R"({"name":"n","rgb":"#ff8000"})");
  // An error from the field's codec has the position of the value: column 12 is the closing quote
  // of "red".
  expect_errors<Swatch>({
      {R"({"rgb":1})", "invalid type: integer `1`, expected a colour at line 1 column 8"},
      {R"({"rgb":"red","name":"n"})", "invalid value: colour `red` at line 1 column 12"},
  });
}

TEST(JsonText, HandWrittenCodecGetsTheEnclosingPosition) {
  // days comes before kind here, so the codec cannot rely on the tag arriving first.
  auto late = from_json_text<Holder>(R"({"when":{"days":[1,7],"kind":"week"},"name":"n"})");
  ASSERT_TRUE(late) << late.error().message;
  EXPECT_EQ(late->when.kind, TagKind::week);
  EXPECT_EQ(late->when.days, (std::vector<std::uint8_t>{1, 7}));
  // In array form the tag is the first element and the variant's fields follow.
  auto arr = from_json_text<Holder>(R"({"when":["day",5]})");
  ASSERT_TRUE(arr) << arr.error().message;
  EXPECT_EQ(arr->when.day, 5);
  // A missing kind is reported at the end of the inner value. Faults in the variant's own fields
  // take the enclosing record's position: 256 gives column 33, the outer brace, not its digits at
  // 29 to 31. If a comma follows instead, as after the object lacking day, the position stays at
  // the inner brace, column 22. The length 0 for ["day"] counts the elements after the tag.
  expect_errors<Holder>({
      {R"({"when":{"day":1}})", "missing field `kind` at line 1 column 17"},
      {R"({"when":[]})", "missing field `kind` at line 1 column 10"},
      {R"({"when":{"kind":"day"},"name":"n"})", "missing field `day` at line 1 column 22"},
      {R"({"when":{"kind":"day","day":256}})", "invalid value: integer `256`, expected u8 at line 1 column 33"},
      {R"({"when":{"kind":"day","kind":"day"}})", "duplicate field `kind` at line 1 column 28"},
      {R"({"when":["day"]})",
       "invalid length 0, expected struct variant Tagged::Day with 1 element at line 1 column 16"},
      {R"({"when":"day"})", "invalid type: string \"day\", expected internally tagged enum Tagged at line 1 column 13"},
      {R"({"when":{"kind":"day","day":1)", "EOF while parsing an object at line 1 column 29"},
      {R"({"name":"n"})", "missing field `when` at line 1 column 12"},
  });
}

}  // namespace
