#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kr::testing {

// A release-signing key made for one test run by `openssl genpkey -algorithm
// ed25519` (no private key lives in the tree). It signs messages and builds
// signed update envelopes the way the release side does, with its own base64
// code so that tests do not check the program's encoder against itself.
class ReleaseSigner {
 public:
  ReleaseSigner();  // throws when openssl cannot make or read the key
  ~ReleaseSigner();
  ReleaseSigner(const ReleaseSigner&) = delete;
  ReleaseSigner& operator=(const ReleaseSigner&) = delete;

  const std::array<std::uint8_t, 32>& public_key() const { return public_key_; }
  std::string public_key_hex() const;
  std::array<std::uint8_t, 64> sign(std::string_view message) const;

  // "KORVENDAL_UPDATE1." + base64url(payload) + "." + base64url(signature).
  std::string envelope(std::string_view payload_json) const;
  // The same over a payload part given already encoded (or not encoded at all).
  std::string envelope_over_part(std::string_view encoded_payload) const;

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  std::array<std::uint8_t, 32> public_key_{};
};

// Base64url without padding.
std::string base64url(std::string_view bytes);

}  // namespace kr::testing
