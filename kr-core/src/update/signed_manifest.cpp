/*
 * Parses a verifying key from hex text and opens an update manifest signed in the form
 * prefix.payload.signature. The checks run in a fixed order: shape, prefix, signature length, key,
 * signature, and then the payload's encoding, its JSON and its contents. The first one to fail
 * decides the message, and a manifest is returned after the last has passed.
 */
#include "kr/core/update/signed_manifest.hpp"

#include <algorithm>

#include "kr/core/model/text.hpp"
#include "kr/core/update/base64url.hpp"

namespace kr::core {

namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<Ed25519PublicKey> parse_update_verifying_key(std::string_view text) {
  // White space may stand on either side of a byte order mark, hence the trim before and after
  // removing it.
  text = trim_white_space(text);
  while (text.starts_with(bom)) text.remove_prefix(bom.size());
  text = trim_white_space(text);
  Ed25519PublicKey key{};
  if (text.size() != key.size() * 2) return std::nullopt;
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "9f" gives 9 * 16 + 15 = 159.
    key[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return key;
}

Result<SignedUpdateManifest> verify_signed_update_manifest(std::string_view envelope, const Ed25519PublicKey& key) {
  // The signature is checked against this stripped text, not against the envelope as received.
  const std::string text = remove_white_space(envelope);
  // With exactly two dots, neither find below can return npos.
  if (std::count(text.begin(), text.end(), '.') != 2) return fail("更新清单签名格式无效");
  const std::size_t dot1 = text.find('.');
  const std::size_t dot2 = text.find('.', dot1 + 1);
  const std::string_view all(text);
  const std::string_view prefix = all.substr(0, dot1);
  // For "p.ab.s" dot1 is 1 and dot2 is 4, so the payload is the 2 characters from index 2.
  const std::string_view payload = all.substr(dot1 + 1, dot2 - dot1 - 1);
  const std::string_view signature_text = all.substr(dot2 + 1);

  if (prefix != signed_manifest_prefix) return fail("更新清单签名前缀无效");

  const auto signature_bytes = base64url_decode(signature_text);
  Ed25519Signature signature{};
  if (!signature_bytes || signature_bytes->size() != signature.size()) {
    return fail("更新清单签名长度无效");
  }
  // The size test above keeps this copy inside the fixed array.
  std::copy(signature_bytes->begin(), signature_bytes->end(), signature.begin());

  if (!ed25519_public_key_is_usable(key)) return fail("软件内置的验签公钥无效");

  // The signature covers the encoded text, so nothing of the payload is
  // decoded before it has verified.
  if (!ed25519_verify(key, all.substr(0, dot2), signature)) {
    return fail("更新清单 Ed25519 签名验证未通过，安装包可能已被篡改");
  }

  const auto payload_bytes = base64url_decode(payload);
  if (!payload_bytes) return fail("更新清单内容无法解析");
  auto manifest = from_json_text<SignedUpdateManifest>(
      std::string_view(reinterpret_cast<const char*>(payload_bytes->data()), payload_bytes->size()));
  if (!manifest) return fail("更新清单内容无法解析");

  if (manifest->v != 1) return fail("更新清单签名版本不兼容");
  return std::move(*manifest);
}

}  // namespace kr::core
