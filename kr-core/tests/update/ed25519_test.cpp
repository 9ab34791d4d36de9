/*
 * Tests Ed25519 verification against published vectors and checks which public keys count as
 * usable. Keys, messages and signatures are written as hexadecimal text and turned into bytes by
 * two helpers. Each vector must verify as it stands and fail after a small change to message,
 * signature or key. Two further tests cover input that is malformed in a subtler way: a scalar
 * that is not reduced, and keys that are no point or a point of small order.
 */
#include "kr/core/update/ed25519.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kr::core {
namespace {

// Reports a wrong length without stopping, because gtest's ASSERT macros need a function that
// returns void. The loop bound then keeps short text from being read past its end, and the
// remaining bytes stay zero.
template <std::size_t N>
std::array<std::uint8_t, N> hex_bytes(std::string_view hex) {
  std::array<std::uint8_t, N> out{};
  EXPECT_EQ(hex.size(), 2 * N) << hex;
  for (std::size_t i = 0; i < N && 2 * i + 1 < hex.size(); ++i) {
    out[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(2 * i, 2)), nullptr, 16));
  }
  return out;
}

// For messages of any length; empty text gives an empty message, and an odd last digit would be
// dropped.
std::string hex_text(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// All three are hexadecimal: 32 bytes of key, a message that may be empty, and 64 bytes of
// signature.
struct Vector {
  const char* key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
const Vector rfc8032[] = {
    {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9"
     "b46bd25bf5f0595bbe24655141438e7a100b"},
    {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
     "11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984"
     "dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
     "eebbd454d4423643ce80e2a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c6643"
     "1e0303dca179c138ac17ad9bef1177331a704"},
};

TEST(Ed25519, Rfc8032VectorsVerifyAndAnyChangeFails) {
  for (const auto& v : rfc8032) {
    const auto key = hex_bytes<32>(v.key);
    const auto sig = hex_bytes<64>(v.signature);
    const std::string msg = hex_text(v.message);
    EXPECT_TRUE(ed25519_public_key_is_usable(key)) << v.key;
    EXPECT_TRUE(ed25519_verify(key, msg, sig)) << v.key;

    EXPECT_FALSE(ed25519_verify(key, msg + "x", sig)) << v.key;
    // The first and last byte of each half: bytes 0 to 31 encode the point R, bytes 32 to 63 the
    // scalar S, so both parts are shown to matter.
    for (std::size_t byte : {0u, 31u, 32u, 63u}) {
      auto bad = sig;
      bad[byte] ^= 0x01;
      EXPECT_FALSE(ed25519_verify(key, msg, bad)) << v.key << " signature byte " << byte;
    }
    auto other_key = key;
    // The changed key may be another point or no point at all; verification has to fail in both
    // cases.
    other_key[0] ^= 0x01;
    EXPECT_FALSE(ed25519_verify(other_key, msg, sig)) << v.key;
  }
}

TEST(Ed25519, SignatureWithUnreducedScalarIsRefused) {
  // S + L is the same scalar modulo the group order; accepting it would let
  // anyone make a second valid signature out of a published one.
  static constexpr std::array<std::uint8_t, 32> order{0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                                      0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                                      0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  const auto& v = rfc8032[1];
  auto sig = hex_bytes<64>(v.signature);
  unsigned carry = 0;
  // Adds the group order to S byte by byte, lowest byte first. Here 0x08 + 0xed gives 0xf5 with no
  // carry, then 0x5a + 0xd3 = 0x12d stores 0x2d and carries 1.
  for (std::size_t i = 0; i < 32; ++i) {
    const unsigned sum = sig[32 + i] + order[i] + carry;
    sig[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // The sum has to fit in 32 bytes or it would no longer be S + L. Its top byte is 0x10, so a
  // verifier that looks only at the three highest bits of S would let it through.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(ed25519_verify(hex_bytes<32>(v.key), hex_text(v.message), sig));
}

TEST(Ed25519, KeysThatAreNoPointOrOfSmallOrderAreNotUsable) {
  // A key is the y coordinate, lowest byte first, with the sign of x in the top bit. With p =
  // 2^255 - 19, the text edff...7f is p itself and ecff...7f is p - 1, that is y = -1. Points of
  // small order are refused because multiplying one by 8 gives the neutral point, so a signature
  // under such a key need not be tied to its message.
  const struct {
    const char* why;
    const char* key;
  } cases[] = {
      {"y = 2 is on no point of the curve", "0200000000000000000000000000000000000000000000000000000000000000"},
      {"y = p is not canonical", "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"y = p + 1 spells the neutral point again", "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"x = 0 with the sign bit set", "0100000000000000000000000000000000000000000000000000000000000080"},
      {"neutral point (order 1)", "0100000000000000000000000000000000000000000000000000000000000000"},
      {"order 2", "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"},
      {"order 4", "0000000000000000000000000000000000000000000000000000000000000000"},
      {"order 4, other sign", "0000000000000000000000000000000000000000000000000000000000000080"},
      {"order 8", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"},
      {"order 8, other sign", "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa"},
      {"order 8, third", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05"},
      {"order 8, fourth", "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ed25519_public_key_is_usable(hex_bytes<32>(c.key))) << c.why;
  }
}

}  // namespace
}  // namespace kr::core
