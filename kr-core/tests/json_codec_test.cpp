/*
 * Describes an enum and two nested records to the codec through Describe specializations that pair
 * JSON names with enum values and member pointers, then reads one text into them and writes it
 * back in a single test.
 */
#include "kr/core/json_codec.hpp"

#include <gtest/gtest.h>

namespace {

enum class Fit { cover, contain };

struct Inner {
  bool enabled = true;
  std::uint8_t level = 3;
  friend bool operator==(const Inner&, const Inner&) = default;
};

struct Outer {
  std::string id;
  Inner inner;
  std::optional<Fit> fit;
  std::vector<float> values;
  friend bool operator==(const Outer&, const Outer&) = default;
};

}  // namespace

template <>
struct kr::core::json::Describe<Fit> {
  static constexpr std::array names{enum_name("cover", Fit::cover), enum_name("contain", Fit::contain)};
};
template <>
struct kr::core::json::Describe<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{field("enabled", &Inner::enabled), field("level", &Inner::level)};
};
template <>
struct kr::core::json::Describe<Outer> {
  static constexpr std::string_view name = "Outer";
  // Only id is required. The other fields keep their member defaults when the text leaves them
  // out.
  static constexpr auto fields = std::tuple{field("id", &Outer::id).required(), field("inner", &Outer::inner),
                                            field("fit", &Outer::fit), field("values", &Outer::values)};
};

namespace {
using namespace kr::core;

TEST(JsonCodec, ReadsAndWritesARecord) {
  // inner gives level alone, so enabled must stay true from its default, and the integer 1 is read
  // into a float list and comes back as 1.0.
  auto r = from_json_text<Outer>(R"({"id":"a","inner":{"level":7},"fit":"contain","values":[0.65,1]})");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id, "a");
  EXPECT_EQ(r->inner.level, 7);
  EXPECT_TRUE(r->inner.enabled);
  EXPECT_EQ(r->fit, Fit::contain);
  EXPECT_EQ(*to_json_compact(*r), R"({"id":"a","inner":{"enabled":true,"level":7},"fit":"contain","values":[0.65,1.0]})");
  // A missing field is noticed only when the object closes, so the position is that of the closing
  // brace, column 2.
  EXPECT_EQ(from_json_text<Outer>("{}").error().message, "missing field `id` at line 1 column 2");
}

}  // namespace
