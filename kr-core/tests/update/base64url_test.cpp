/*
 * Tests the unpadded base64url encoder and decoder and the padded standard base64 decoder.
 * Encoding is compared with the release signer's helper and then decoded back, while tables of
 * texts pin what each decoder refuses. Both must be strict, so that a byte string has just one
 * accepted spelling.
 */
#include "kr/core/update/base64url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kr/testing/release_signer.hpp"

namespace kr::core {
namespace {

std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

TEST(Base64url, EncodesAsTheReferenceAndDecodesBack) {
  std::string bytes;
  // At each check the string holds n bytes, so lengths 0 to 69 cover the empty input and all three
  // remainders modulo 3.
  for (int n = 0; n < 70; ++n) {
    const std::string encoded = base64url_encode(bytes);
    EXPECT_EQ(encoded, kr::testing::base64url(bytes)) << n;
    const auto decoded = base64url_decode(encoded);
    ASSERT_TRUE(decoded) << encoded;
    EXPECT_EQ(text_of(*decoded), bytes);
    bytes.push_back(static_cast<char>(n * 37 + 250));  // every byte value in a few rounds
  }
  // The bits 11111011 11111111 split into 62, 63 and 60 (the last filled up with zeros), which
  // reach both characters that differ from the standard alphabet.
  EXPECT_EQ(base64url_encode(std::string_view("\xfb\xff")), "-_8");
}

// Two characters carry 12 bits for one byte, so the last 4 must be zero: Q is 16 and passes, R is
// 17 and does not. Three characters leave 2 spare bits, which rules out QUJ, as J is 9.
TEST(Base64url, RefusesEverySecondSpelling) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},       {"QQ", true},   {"QUI", true},   {"-_8", true}, {"QQ==", false},  // padding
      {"QUI=", false},  {"+/8", false},                                                   // the standard alphabet
      {"Q", false},                     // a lone character holds no byte
      {"QUJDR", false}, {"QR", false},  // unused bits not zero
      {"QUJ", false},   {"Q Q", false}, {"QQ\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(base64url_decode(c.text).has_value(), c.ok) << c.text;
}

TEST(Base64, DecodesTheStandardAlphabetWithPaddingAndNothingElse) {
  const struct {
    const char* text;
    // For an error the number after "symbol" is the character's ASCII code: 45 is the hyphen, 82
    // the R.
    const char* bytes;  // decoded, or the error
    bool ok;
  } cases[] = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"+/8=", "\xfb\xff", true},
      {"QQ", "invalid input length 2", false},  // padding required
      {"QQ=", "invalid input length 3", false},
      {"Q===", "invalid padding", false},
      {"QQ=A", "invalid padding", false},
      {"-_8=", "invalid symbol 45 at offset 0", false},  // the URL-safe alphabet
      {"QU I", "invalid symbol 32 at offset 2", false},
      {"QR==", "invalid last symbol 82 at offset 1", false},  // unused bits not zero
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto r = base64_decode(c.text);
    // Must stop here on a mismatch, since the comparison below reads the value or the error
    // according to the expected outcome.
    ASSERT_EQ(r.has_value(), c.ok) << (r ? text_of(*r) : r.error().message);
    std::string want = c.bytes;
    EXPECT_EQ(c.ok ? text_of(*r) : r.error().message, want);
  }
}

}  // namespace
}  // namespace kr::core
