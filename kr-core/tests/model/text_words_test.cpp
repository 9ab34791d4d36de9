#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kr/core/model/text.hpp"

namespace kr::core {
namespace {

TEST(TextWords, SplitsAtRunsOfUnicodeWhiteSpace) {
  using Words = std::vector<std::string_view>;
  struct Case {
    std::string_view text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {" \t\r\n", {}},
      {"GET /a HTTP/1.1\r\n", {"GET", "/a", "HTTP/1.1"}},
      {"  a  b  ", {"a", "b"}},
      {"a\u3000b\u00a0c", {"a", "b", "c"}},  // ideographic and no-break space
      {"a\u200bb", {"a\u200bb"}},            // zero-width space is no White_Space
      {"\xE5\x8C a", {"\xE5\x8C", "a"}},     // a cut-off sequence stays in its word
  };
  for (const Case& c : cases) EXPECT_EQ(split_white_space(c.text), c.words) << c.text;
}

TEST(TextWords, Utf8ValidityAndCharacterLengths) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text"));
  EXPECT_TRUE(is_valid_utf8("壁纸 \U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong '/'
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(is_valid_utf8("abc\xE5\x8C"));       // cut off at the end
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // past U+10FFFF

  const std::string_view mixed = "a北\U0001F600\xFF";
  EXPECT_EQ(utf8_char_length(mixed, 0), 1u);
  EXPECT_EQ(utf8_char_length(mixed, 1), 3u);
  EXPECT_EQ(utf8_char_length(mixed, 4), 4u);
  EXPECT_EQ(utf8_char_length(mixed, 8), 1u);  // a stray byte is a unit of its own
}

}  // namespace
}  // namespace kr::core
