#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// Ed25519 signature verification (RFC 8032) on a raw 32-byte public key.
namespace kr::core {

using Ed25519PublicKey = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// True when the bytes are the canonical encoding of a curve point whose
// order is not small. The primitive alone takes any bytes it can decode, and
// a key of small order lets one signature pass for many messages.
bool ed25519_public_key_is_usable(const Ed25519PublicKey& key);

// True when `signature` is a valid signature of `message` under `key` (the
// scalar half must be reduced; see RFC 8032, section 5.1.7).
bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature);

}  // namespace kr::core
