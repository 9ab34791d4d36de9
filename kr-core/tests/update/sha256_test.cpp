/*
 * Checks SHA-256 against fixed digests by two routes, one call over the whole input and one hasher
 * fed in growing pieces, then reuses that hasher for a second message.
 */
#include "kr/core/update/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kr::core {
namespace {

TEST(Sha256, KnownDigestsWholeAndInPieces) {
  const struct {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    // The cut to 20 characters keeps the million-letter input out of a failure message.
    EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.substr(0, 20);
    // Pieces of awkward sizes, as a network read delivers them.
    Sha256 h;
    // `at` moves by the old step before the step grows (1, 4, 13, 40): the 56-byte input splits at
    // 1, 5 and 18, and substr trims the last piece to 38. The empty input skips the loop, so it is
    // finished without an update.
    for (std::size_t at = 0, step = 1; at < c.input.size(); at += step, step = step * 3 + 1) {
      h.update(std::string_view(c.input).substr(at, step));
    }
    EXPECT_EQ(h.finish_hex(), c.digest) << c.input.substr(0, 20);
    // finish() starts over.
    h.update("abc");
    // Index 1 is the "abc" row, so the table's order matters here.
    EXPECT_EQ(h.finish_hex(), cases[1].digest);
  }
}

}  // namespace
}  // namespace kr::core
