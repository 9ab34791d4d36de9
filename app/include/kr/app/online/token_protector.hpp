#pragma once
// Sealing of small secrets for the current user, the way the account's token
// vault needs it: what one user's program sealed under a label opens only for
// the same user and the same label.
#include <string>
#include <string_view>

#include "kr/core/model/error.hpp"

namespace kr::app::online {

class TokenProtector {
 public:
  virtual ~TokenProtector() = default;
  // The sealed bytes (a self-contained blob), or an error.
  virtual kr::core::Result<std::string> protect(std::string_view plaintext, std::string_view label) = 0;
  // The plaintext, or an error when the blob is damaged, was sealed for
  // another user, with another key or under another label.
  virtual kr::core::Result<std::string> unprotect(std::string_view blob, std::string_view label) = 0;
};

// The platform's protector.
TokenProtector& native_token_protector();
// The protector in use: the platform's unless a test replaced it.
TokenProtector& token_protector();
// Replaces the protector for the whole process; nullptr restores the
// platform's. The replacement must outlive its use.
void use_token_protector(TokenProtector* replacement);

// AES-256-GCM with a random 96-bit nonce: nonce, ciphertext, 128-bit tag.
// `associated` is authenticated but not stored.
inline constexpr std::size_t sealing_key_bytes = 32;
kr::core::Result<std::string> seal_aes_gcm(std::string_view key, std::string_view plaintext,
                                           std::string_view associated);
kr::core::Result<std::string> open_aes_gcm(std::string_view key, std::string_view sealed, std::string_view associated);
// Bytes from the system's cryptographically secure generator.
kr::core::Result<std::string> secure_random_bytes(std::size_t count);

}  // namespace kr::app::online
