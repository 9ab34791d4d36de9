/*
 * Seals and opens short secrets with AES-256-GCM through OpenSSL, and hands out the token
 * protector in use, native or replaced. Sealed data is laid out as a 12-byte nonce, the ciphertext
 * and a 16-byte tag, and both directions depend on that order. The associated data is
 * authenticated but not stored, so opening needs the same bytes that were given when sealing.
 */
#include "kr/app/online/token_protector.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>

namespace kr::app::online {

using kr::core::fail;
using kr::core::Result;

namespace {

constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;

// A non-owning pointer: a replacement must outlive its use here. Null selects the native protector
// again.
std::atomic<TokenProtector*> g_replacement{nullptr};

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes_of(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

}  // namespace

TokenProtector& token_protector() {
  TokenProtector* p = g_replacement.load();
  return p ? *p : native_token_protector();
}

void use_token_protector(TokenProtector* replacement) { g_replacement = replacement; }

Result<std::string> secure_random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(bytes_of(out), static_cast<int>(count)) != 1) {
    return fail("the system's random generator failed");
  }
  return out;
}

Result<std::string> seal_aes_gcm(std::string_view key, std::string_view plaintext, std::string_view associated) {
  // OpenSSL takes the key as a bare pointer without a length, so the size has to be checked before
  // the call.
  if (key.size() != sealing_key_bytes) return fail("wrong sealing key size");
  // A fresh nonce for each seal, because GCM loses its protection if a nonce repeats under one
  // key.
  auto nonce = secure_random_bytes(nonce_bytes);
  if (!nonce) return std::unexpected(nonce.error());
  Cipher ctx(EVP_CIPHER_CTX_new());
  std::string out = *nonce;
  // Resizing keeps the nonce at the front. Five bytes of plaintext give 12 + 5 + 16 = 33.
  out.resize(nonce_bytes + plaintext.size() + tag_bytes);
  int len = 0;
  int total = 0;
  // The order is fixed by GCM: associated data first, passed with a null output, then the
  // plaintext, and the tag after the final step. The && chain stops at the first failure.
  const bool ok =
      ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(*nonce)) == 1 &&
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(associated), static_cast<int>(associated.size())) == 1 &&
      EVP_EncryptUpdate(ctx.get(), bytes_of(out) + nonce_bytes, &len, bytes_of(plaintext),
                        static_cast<int>(plaintext.size())) == 1 &&
      (total = len, EVP_EncryptFinal_ex(ctx.get(), bytes_of(out) + nonce_bytes + total, &len) == 1) &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes),
                          bytes_of(out) + nonce_bytes + plaintext.size()) == 1;
  if (!ok) return fail("encryption failed");
  return out;
}

Result<std::string> open_aes_gcm(std::string_view key, std::string_view sealed, std::string_view associated) {
  if (key.size() != sealing_key_bytes) return fail("wrong sealing key size");
  if (sealed.size() < nonce_bytes + tag_bytes) return fail("sealed data is too short");
  const std::string_view nonce = sealed.substr(0, nonce_bytes);
  // The subtraction cannot wrap after the length check above. 33 sealed bytes leave 5 of
  // ciphertext; 28 leave none, which is allowed.
  const std::string_view body = sealed.substr(nonce_bytes, sealed.size() - nonce_bytes - tag_bytes);
  // Copied because the control call takes a non-const pointer.
  std::string tag(sealed.substr(sealed.size() - tag_bytes));
  Cipher ctx(EVP_CIPHER_CTX_new());
  std::string out(body.size(), '\0');
  int len = 0;
  const bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(nonce)) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(associated), static_cast<int>(associated.size())) == 1 &&
      EVP_DecryptUpdate(ctx.get(), bytes_of(out), &len, bytes_of(body), static_cast<int>(body.size())) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), bytes_of(out) + len, &len) == 1;
  // The final step compares the tag, so the decrypted bytes are not returned unless it succeeded.
  if (!ok) return fail("the sealed data was changed or sealed with another key");
  return out;
}

}  // namespace kr::app::online
