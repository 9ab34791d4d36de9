/*
 * Tests the verification of signed update manifests and the parsing of the verifying key's text.
 * An envelope has three parts joined by full stops: a fixed prefix, the base64url payload and the
 * base64url signature over the first two parts as text. Test signers make genuine envelopes, which
 * the tests then damage or pair with other keys, comparing the exact error message. Where several
 * things are wrong, the message shows which check comes first: shape and prefix, then the form of
 * the signature, the key, the signature itself and finally the payload.
 */
#include "kr/core/update/signed_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "kr/core/update/base64url.hpp"
#include "kr/testing/release_signer.hpp"

namespace kr::core {
namespace {

// These texts must match the verifier's messages exactly. Since the tests tell the stages apart
// only by message, no two of them may be the same.
constexpr std::string_view format_error = "更新清单签名格式无效";
constexpr std::string_view prefix_error = "更新清单签名前缀无效";
constexpr std::string_view length_error = "更新清单签名长度无效";
constexpr std::string_view key_error = "软件内置的验签公钥无效";
constexpr std::string_view signature_error = "更新清单 Ed25519 签名验证未通过，安装包可能已被篡改";
constexpr std::string_view payload_error = "更新清单内容无法解析";
constexpr std::string_view version_error = "更新清单签名版本不兼容";

// The hash is 64 characters long and starts with capitals, so that a verifier that changed its
// case would be noticed.
const std::string good_payload = R"({"v":1,"version":"v1.2.0","publishedAt":"2025-03-01T08:00:00Z","assets":[)"
                                 R"({"name":"Korvendal-1.2.0-x64-setup.exe","size":73400320,"sha256":"AB12)" +
                                 std::string(60, 'c') + R"("}]})";

// The tests of this suite share one signer, made before the first test and deleted after the last.
// They only read it, so their order does not matter; a test that needs a second key makes its own
// signer.
class SignedManifest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { signer_ = new kr::testing::ReleaseSigner(); }
  static void TearDownTestSuite() {
    delete signer_;
    signer_ = nullptr;
  }
  static const kr::testing::ReleaseSigner& signer() { return *signer_; }
  static Ed25519PublicKey key() { return signer_->public_key(); }

  // Returns a text that equals none of the messages when verification succeeds, so an envelope
  // accepted by mistake shows up as a plain mismatch.
  static std::string error_of(std::string_view envelope) {
    const auto got = verify_signed_update_manifest(envelope, key());
    return got ? std::string("(verified)") : got.error().message;
  }

 private:
  static inline kr::testing::ReleaseSigner* signer_ = nullptr;
};

TEST_F(SignedManifest, GoodEnvelopeGivesItsPayload) {
  const auto got = verify_signed_update_manifest(signer().envelope(good_payload), key());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->v, 1u);
  EXPECT_EQ(got->version, "v1.2.0");
  EXPECT_EQ(got->published_at, "2025-03-01T08:00:00Z");
  ASSERT_EQ(got->assets.size(), 1u);
  EXPECT_EQ(got->assets[0].name, "Korvendal-1.2.0-x64-setup.exe");
  EXPECT_EQ(got->assets[0].size, 73400320u);
  EXPECT_EQ(got->assets[0].sha256, "AB12" + std::string(60, 'c'));  // as signed, not lower-cased
}

TEST_F(SignedManifest, WhiteSpaceAnywhereIsRemovedFirst) {
  const std::string plain = signer().envelope(good_payload);
  // Several of these take more than one byte in UTF-8, so the verifier has to recognise whole
  // characters and not single bytes.
  const std::string spaces[] = {"\n", "\r\n", "\t", " ", "\u00a0", "\u3000", "\u2028", "\v\f"};
  for (const auto& ws : spaces) {
    // Line breaks every 7 characters, inside the encoded parts and around the dots.
    std::string wrapped = ws;
    for (std::size_t i = 0; i < plain.size(); ++i) {
      wrapped.push_back(plain[i]);
      // The pieces fall after characters 3, 10, 17 and so on, and after each full stop, so each of
      // the three parts is broken up.
      if (i % 7 == 3 || plain[i] == '.') wrapped += ws;
    }
    const auto got = verify_signed_update_manifest(wrapped, key());
    ASSERT_TRUE(got) << "white space " << ::testing::PrintToString(ws) << ": " << got.error().message;
    EXPECT_EQ(got->version, "v1.2.0");
  }
  // A character that only looks like space is not white space.
  EXPECT_EQ(error_of("\u200b" + plain), prefix_error);
}

TEST_F(SignedManifest, EnvelopeShapeFailsInTheCheckedOrder) {
  const std::string good = signer().envelope(good_payload);
  const std::size_t dot2 = good.rfind('.');
  // The signature covers the prefix, the first full stop and the payload in its encoded form, not
  // the decoded JSON.
  const std::string signed_part = good.substr(0, dot2);
  const std::string sig_text = good.substr(dot2 + 1);
  // Signs the same text again to get the raw 64 bytes, from which signatures that are one byte too
  // short or too long can be encoded.
  const auto sig = signer().sign(signed_part);
  const std::string sig_bytes(reinterpret_cast<const char*>(sig.data()), sig.size());
  // 86 characters carry 516 bits for 512: the last character's low 4 bits
  // are unused, and setting one gives another spelling of the same bytes.
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string trailing_bits = sig_text;
  // A valid last character has an index divisible by 16, so setting bit 0 always picks its
  // neighbour: Q (16) becomes R (17).
  trailing_bits.back() = alphabet[alphabet.find(trailing_bits.back()) | 1];
  const std::string encoded_payload = base64url_encode(good_payload);

  // The prefix is 17 characters long, so good.substr(17) starts at the first full stop. An empty
  // payload part is no fault of shape: that row gets as far as the signature check and fails
  // there, because the signature was made over other text.
  const struct {
    const char* what;
    std::string envelope;
    std::string_view error;
  } cases[] = {
      {"empty", "", format_error},
      {"no full stop", "KORVENDAL_UPDATE1", format_error},
      {"one full stop", "KORVENDAL_UPDATE1." + encoded_payload, format_error},
      {"three full stops", good + ".", format_error},
      {"dot inside the payload", "KORVENDAL_UPDATE1.a.b." + sig_text, format_error},
      {"prefix in lower case", "korvendal_update1" + good.substr(17), prefix_error},
      {"prefix with another digit", "KORVENDAL_UPDATE2" + good.substr(17), prefix_error},
      {"empty prefix", good.substr(17), prefix_error},
      {"prefix checked before the signature", "KORVENDAL_UPDATE0.x.y", prefix_error},
      {"signature with padding", good + "==", length_error},
      {"signature of 63 bytes", signed_part + "." + base64url_encode(std::string_view(sig_bytes).substr(0, 63)),
       length_error},
      {"signature of 65 bytes", signed_part + "." + base64url_encode(sig_bytes + "x"), length_error},
      {"signature in the standard alphabet", signed_part + "." + sig_text.substr(0, 85) + "+", length_error},
      {"signature with unused bits set", signed_part + "." + trailing_bits, length_error},
      {"empty signature", signed_part + ".", length_error},
      {"empty payload, signature of someone else", "KORVENDAL_UPDATE1.." + sig_text, signature_error},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.envelope), c.error) << c.what;
}

TEST_F(SignedManifest, AnyChangeAfterSigningFailsTheSignature) {
  const std::string good = signer().envelope(good_payload);
  const std::size_t dot1 = good.find('.');
  const std::size_t dot2 = good.rfind('.');
  // One character changed at each place of the payload part; a change that
  // makes it undecodable still fails at the signature, never later.
  for (std::size_t i = dot1 + 1; i < dot2; i += 5) {
    std::string bad = good;
    // Picks a letter that differs from the one in place, so the envelope really changes in each
    // round.
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    EXPECT_EQ(error_of(bad), signature_error) << "payload character " << i;
  }
  std::string not_base64 = good;
  not_base64[dot1 + 3] = '*';
  // Had the payload been decoded first, the asterisk would have given the payload error. Nothing
  // unsigned is to reach the decoder or the JSON parser.
  EXPECT_EQ(error_of(not_base64), signature_error);
  const std::string other_payload = base64url_encode(R"({"v":1})");
  // The substring from the second full stop on carries the separator and the old signature, so a
  // well-formed payload is joined to a signature made for another one.
  EXPECT_EQ(error_of("KORVENDAL_UPDATE1." + other_payload + good.substr(dot2)), signature_error);
  // A signature that verifies under another key.
  kr::testing::ReleaseSigner other;
  EXPECT_EQ(error_of(other.envelope(good_payload)), signature_error);
}

TEST_F(SignedManifest, KeyIsCheckedAfterTheSignatureShapeAndBeforeTheSignature) {
  const std::string good = signer().envelope(good_payload);
  // As little-endian y coordinates, 2 belongs to no point of the curve and 1 is the neutral point,
  // so the key is refused once for each reason.
  Ed25519PublicKey not_a_point{};
  not_a_point[0] = 2;
  Ed25519PublicKey small_order{};
  small_order[0] = 1;
  for (const auto& bad_key : {not_a_point, small_order}) {
    const auto got = verify_signed_update_manifest(good, bad_key);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, key_error);
    // With two faults at once, the malformed signature is reported before the bad key.
    EXPECT_EQ(verify_signed_update_manifest(good + "==", bad_key).error().message, length_error);
  }
}

TEST_F(SignedManifest, SignedPayloadsAreReadStrictly) {
  const std::string asset = R"({"name":"a.exe","size":1,"sha256":"00"})";
  // Puts both arguments in as raw JSON, so that v can be a number, a string or a fraction and the
  // assets can be malformed.
  const auto manifest = [&](std::string_view v, std::string_view assets) {
    return R"({"v":)" + std::string(v) + R"(,"version":"1.2.0","publishedAt":"","assets":[)" + std::string(assets) +
           "]}";
  };
  // Each payload is properly signed, so any refusal comes from reading it. 4294967297 is 2^32 + 1
  // and would turn into the valid version 1 if it were cut to 32 bits. The version error is for a
  // well-formed number other than 1; a v of the wrong type is a payload error. White space around
  // the JSON sits inside the encoded part, so removing it from the envelope does not touch it.
  const struct {
    const char* what;
    std::string payload;     // signed as given; "!" marks a payload part signed without encoding
    std::string_view error;  // empty: verifies
  } cases[] = {
      {"extra keys in manifest and asset",
       R"({"v":1,"x":[1],"version":"1","publishedAt":"t","assets":[{"name":"a","size":0,"sha256":"","y":null}]})", ""},
      {"no assets at all", manifest("1", ""), ""},
      {"white space around the JSON", " \n" + manifest("1", asset) + "\r\n\t", ""},
      {"v is 2", manifest("2", asset), version_error},
      {"v is 0", manifest("0", asset), version_error},
      {"v is the string 1", manifest("\"1\"", asset), payload_error},
      {"v beyond 32 bits", manifest("4294967297", asset), payload_error},
      {"v is 1.0", manifest("1.0", asset), payload_error},
      {"publishedAt missing", R"({"v":1,"version":"1","assets":[]})", payload_error},
      {"version null", R"({"v":1,"version":null,"publishedAt":"","assets":[]})", payload_error},
      {"assets null", R"({"v":1,"version":"1","publishedAt":"","assets":null})", payload_error},
      {"asset without sha256", manifest("1", R"({"name":"a","size":1})"), payload_error},
      {"negative size", manifest("1", R"({"name":"a","size":-1,"sha256":""})"), payload_error},
      {"fractional size", manifest("1", R"({"name":"a","size":1.5,"sha256":""})"), payload_error},
      {"key given twice", R"({"v":1,"v":1,"version":"1","publishedAt":"","assets":[]})", payload_error},
      {"text after the JSON", manifest("1", asset) + "x", payload_error},
      {"two JSON values", manifest("1", asset) + manifest("1", asset), payload_error},
      {"not JSON", "KORVENDAL", payload_error},
      {"an array", "[1]", payload_error},
      {"empty payload", "", payload_error},
      {"not UTF-8", manifest("1", "{\"name\":\"\xff\",\"size\":1,\"sha256\":\"\"}"), payload_error},
      // Signed, but not base64url: undecodable after the signature verified.
      {"!payload part in the standard alphabet", "!eyJ2Ijox+/", payload_error},
      {"!payload part with padding", "!eyJ2IjoxfQ==", payload_error},
  };
  for (const auto& c : cases) {
    // The marker is cut off, and the rest is signed as the payload part just as it stands, which
    // is the way to get a valid signature over text that cannot be decoded.
    const std::string envelope =
        c.payload.starts_with("!") ? signer().envelope_over_part(c.payload.substr(1)) : signer().envelope(c.payload);
    const auto got = verify_signed_update_manifest(envelope, key());
    if (c.error.empty()) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // successful result.
      EXPECT_TRUE(got) << c.what << ": " << got.error().message;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error().message, c.error) << c.what;
    }
  }
}

// Exactly 64 hexadecimal digits must remain after white space is trimmed from both ends and
// byte-order marks from the front; a mark at the end is refused.
TEST(UpdateVerifyingKey, KeyTextRules) {
  const std::string hex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
  std::string upper = hex;
  // toupper is undefined for negative values, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The rows with a sign, an 0x prefix or an inner space keep the length at 64, so a length check
  // alone would not catch them. A general number parser such as std::stoi would accept "+1" as a
  // pair.
  const struct {
    const char* what;
    std::string text;
    bool ok;
  } cases[] = {
      {"lower case", hex, true},
      {"upper case", upper, true},
      {"spaces and line break around", "  " + hex + "\r\n", true},
      {"byte-order mark", "\xEF\xBB\xBF" + hex, true},
      {"two byte-order marks between spaces", " \xEF\xBB\xBF\xEF\xBB\xBF " + hex + " ", true},
      {"ideographic space around", "\u3000" + hex + "\u3000", true},
      {"63 digits", hex.substr(1), false},
      {"65 digits", hex + "0", false},
      {"a digit that is no hexadecimal", hex.substr(0, 63) + "g", false},
      {"sign in a pair", "+1" + hex.substr(2), false},
      {"0x prefix", "0x" + hex.substr(2), false},
      {"space inside", hex.substr(0, 32) + " " + hex.substr(33), false},
      {"byte-order mark at the end", hex + "\xEF\xBB\xBF", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    const auto got = parse_update_verifying_key(c.text);
    ASSERT_EQ(got.has_value(), c.ok) << c.what;
    if (got) {
      // The first and last byte are enough to show that the digits were read in order and that
      // nothing trimmed from the ends shifted them.
      EXPECT_EQ((*got)[0], 0xd7) << c.what;
      EXPECT_EQ((*got)[31], 0x1a) << c.what;
    }
  }
}

}  // namespace
}  // namespace kr::core
