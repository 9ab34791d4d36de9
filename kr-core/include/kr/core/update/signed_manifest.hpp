#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kr/core/json/json_codec.hpp"
#include "kr/core/model/error.hpp"
#include "kr/core/update/ed25519.hpp"

// The signed update manifest: the short text the release process signs with
// the maker's Ed25519 key to bind a release version to the names and SHA-256
// digests of its installers. The update check trusts a digest, and the update
// download keeps a file, only when this envelope verifies.
//
//   KORVENDAL_UPDATE1.<payload>.<signature>
//
// payload: base64url (no padding) of the UTF-8 JSON SignedUpdateManifest;
// signature: base64url of the 64-byte Ed25519 signature over the ASCII text
// "KORVENDAL_UPDATE1." followed by the encoded payload. White space anywhere
// (any Unicode White_Space character) is removed first, so the text may be
// wrapped or indented.
namespace kr::core {

inline constexpr std::string_view signed_manifest_prefix = "KORVENDAL_UPDATE1";

struct SignedUpdateAsset {
  std::string name;  // the file name exactly as the release lists it
  std::uint64_t size = 0;
  std::string sha256;  // 64 hexadecimal digits; callers check and lower-case it
  friend bool operator==(const SignedUpdateAsset&, const SignedUpdateAsset&) = default;
};

struct SignedUpdateManifest {
  std::uint32_t v = 0;  // payload format; only 1 is accepted
  std::string version;
  std::string published_at;  // carried as text, not interpreted
  std::vector<SignedUpdateAsset> assets;
  friend bool operator==(const SignedUpdateManifest&, const SignedUpdateManifest&) = default;
};

// The built-in verifying key: the public half of the maker's signing key, a
// setting of the build (KR_UPDATE_VERIFYING_KEY, 64 hexadecimal digits). Read
// afresh on every call; nothing when the build carries no usable text.
std::optional<Ed25519PublicKey> load_update_verifying_key();

// The key text rule on its own: trimmed, leading U+FEFF removed, trimmed
// again, then exactly 64 hexadecimal digits (either case).
std::optional<Ed25519PublicKey> parse_update_verifying_key(std::string_view text);

// Checks the envelope and reads its payload. The first failing check gives
// its text, in this order: "更新清单签名格式无效" (not three parts),
// "更新清单签名前缀无效", "更新清单签名长度无效" (signature part),
// "软件内置的验签公钥无效" (key not a usable point), "更新清单 Ed25519 签名验证未通过，
// 安装包可能已被篡改", "更新清单内容无法解析" (payload), "更新清单签名版本不兼容" (v).
// The signature is checked before the payload is decoded. Version, names and
// digests are the callers' to match.
Result<SignedUpdateManifest> verify_signed_update_manifest(std::string_view envelope, const Ed25519PublicKey& key);

}  // namespace kr::core

template <>
struct kr::core::json::Describe<kr::core::SignedUpdateAsset> {
  static constexpr std::string_view name = "SignedUpdateAsset";
  static constexpr auto fields = std::tuple{
      field("name", &SignedUpdateAsset::name).required(),
      field("size", &SignedUpdateAsset::size).required(),
      field("sha256", &SignedUpdateAsset::sha256).required(),
  };
};

template <>
struct kr::core::json::Describe<kr::core::SignedUpdateManifest> {
  static constexpr std::string_view name = "SignedUpdateManifest";
  static constexpr auto fields = std::tuple{
      field("v", &SignedUpdateManifest::v).required(),
      field("version", &SignedUpdateManifest::version).required(),
      field("publishedAt", &SignedUpdateManifest::published_at).required(),
      field("assets", &SignedUpdateManifest::assets).required(),
  };
};
