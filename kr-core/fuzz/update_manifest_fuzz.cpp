// Any text given as a signed update envelope fails with one of the
// verifier's texts (only the holder of the signing key can make it pass);
// each base64url part that decodes spells its bytes the one canonical way;
// a payload that reads writes back and reads again unchanged; and any 32
// bytes can be judged as a key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kr/core/model/text.hpp"
#include "kr/core/update/base64url.hpp"
#include "kr/core/update/signed_manifest.hpp"

namespace {

// RFC 8032's first test key: a usable point, so the verifier runs every step.
constexpr kr::core::Ed25519PublicKey test_key{0xd7, 0x5a, 0x98, 0x01, 0x82, 0xb1, 0x0a, 0xb7, 0xd5, 0x4b, 0xfe,
                                              0xd3, 0xc9, 0x64, 0x07, 0x3a, 0x0e, 0xe1, 0x72, 0xf3, 0xda, 0xa6,
                                              0x23, 0x25, 0xaf, 0x02, 0x1a, 0x68, 0xf7, 0x07, 0x51, 0x1a};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (kr::core::verify_signed_update_manifest(text, test_key)) std::abort();

  const std::string stripped = kr::core::remove_white_space(text);
  for (std::size_t start = 0; start <= stripped.size();) {
    const std::size_t dot = std::min(stripped.find('.', start), stripped.size());
    const std::string_view part = std::string_view(stripped).substr(start, dot - start);
    if (const auto bytes = kr::core::base64url_decode(part)) {
      if (kr::core::base64url_encode(*bytes) != part) std::abort();
    }
    start = dot + 1;
  }

  if (auto manifest = kr::core::from_json_text<kr::core::SignedUpdateManifest>(text)) {
    auto written = kr::core::to_json_compact(*manifest);
    if (!written) std::abort();
    auto again = kr::core::from_json_text<kr::core::SignedUpdateManifest>(*written);
    if (!again || !(*again == *manifest)) std::abort();
  }

  if (size >= 32) {
    kr::core::Ed25519PublicKey key{};
    std::memcpy(key.data(), data, key.size());
    (void)kr::core::ed25519_public_key_is_usable(key);
  }
  return 0;
}
