/*
 * Makes a new Ed25519 key pair for each signer and signs update envelopes with it. The openssl
 * program writes the key to a temporary file, which is read into memory and removed when the
 * constructor ends. envelope() encodes the payload and passes it to envelope_over_part(), which
 * joins prefix, payload and signature with dots.
 */
#include "kr/testing/release_signer.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "kr/testing/run_program.hpp"

namespace kr::testing {

struct ReleaseSigner::Key {
  struct Free {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
  };
  std::unique_ptr<EVP_PKEY, Free> pkey;
};

ReleaseSigner::ReleaseSigner() : key_(std::make_unique<Key>()) {
  TempDir dir;
  const std::string pem = dir.path() + "/release-key.pem";
  const auto made = run_program({"openssl", "genpkey", "-algorithm", "ed25519", "-out", pem});
  if (made.exit_code != 0) throw std::runtime_error("openssl genpkey failed: " + made.err);
  std::FILE* f = std::fopen(pem.c_str(), "rb");
  if (f == nullptr) throw std::runtime_error("cannot read " + pem);
  key_->pkey.reset(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  // Goes in as the room available and comes back as the bytes written; a different size means
  // another kind of key.
  std::size_t len = public_key_.size();
  if (!key_->pkey || EVP_PKEY_get_raw_public_key(key_->pkey.get(), public_key_.data(), &len) != 1 ||
      len != public_key_.size()) {
    throw std::runtime_error("not an Ed25519 key: " + pem);
  }
}

ReleaseSigner::~ReleaseSigner() = default;

std::string ReleaseSigner::public_key_hex() const {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : public_key_) {
    // High half first: 0xaf gives "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

std::array<std::uint8_t, 64> ReleaseSigner::sign(std::string_view message) const {
  struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
  };
  std::unique_ptr<EVP_MD_CTX, CtxFree> ctx(EVP_MD_CTX_new());
  std::array<std::uint8_t, 64> sig{};
  std::size_t len = sig.size();
  // Ed25519 hashes internally, so no digest is named and the message is signed in a single call.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_->pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig.data(), &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1 ||
      len != sig.size()) {
    throw std::runtime_error("signing failed");
  }
  return sig;
}

std::string ReleaseSigner::envelope(std::string_view payload_json) const {
  return envelope_over_part(base64url(payload_json));
}

// Takes the encoded part as it stands, so a test can also sign text that is not valid base64url.
std::string ReleaseSigner::envelope_over_part(std::string_view encoded_payload) const {
  const std::string signed_text = "KORVENDAL_UPDATE1." + std::string(encoded_payload);
  // The signature covers the prefix and the encoded text, not the decoded payload; a verifier has
  // to check those same characters.
  const auto sig = sign(signed_text);
  return signed_text + "." + base64url(std::string_view(reinterpret_cast<const char*>(sig.data()), sig.size()));
}

std::string base64url(std::string_view bytes) {
  // Each started group of 3 bytes gives 4 characters, and EVP_EncodeBlock adds a terminating zero.
  // One byte needs 4 + 1.
  std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
  const int n =
      EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  std::string text(reinterpret_cast<const char*>(out.data()), static_cast<std::size_t>(n));
  while (!text.empty() && text.back() == '=') text.pop_back();
  // Without its padding, "f" has gone from "Zg==" to "Zg". What remains is to swap the two
  // characters that have a meaning in URLs.
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace kr::testing
