// The build's verifying key lives in this one file, generated from the
// KR_UPDATE_VERIFYING_KEY setting; nothing at run time can replace it.
#include "update_verifying_key.inc"
#include "kr/core/update/signed_manifest.hpp"

namespace kr::core {

std::optional<Ed25519PublicKey> load_update_verifying_key() {
  return parse_update_verifying_key(built_in_update_verifying_key);
}

}  // namespace kr::core
