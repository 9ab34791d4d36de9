/*
 * Decides whether an Ed25519 public key is fit for use, and verifies signatures with OpenSSL. The
 * key check decodes the 32 bytes to a curve point, doubles it three times and refuses the key if
 * that reaches the identity. The arithmetic steps share the flag ok_: once a library call fails it
 * stays false and later calls are skipped, so it must be read before a result is used. Verifying
 * does not run the key check; a caller that wants both must call both.
 */
#include "kr/core/update/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>
#include <optional>

namespace kr::core {

namespace {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

// Arithmetic modulo p = 2^255 - 19 on the curve -x^2 + y^2 = 1 + d x^2 y^2,
// enough to decode a point and multiply it by the cofactor. Slow and simple:
// it runs once per key. Every step that the library fails (only out of
// memory) turns into "not usable".
class Curve {
 public:
  struct Point {
    Bn x, y;
  };

  Curve() : ctx_(BN_CTX_new()) {
    ok_ = ctx_ != nullptr;
    p_ = make();
    if (ok_) ok_ = BN_set_bit(p_.get(), 255) == 1 && BN_sub_word(p_.get(), 19) == 1;
    // d = -121665 / 121666
    d_ = div(neg(word(121665)), word(121666));
    // sqrt(-1) = 2^((p - 1) / 4)
    Bn e = sub(p_, word(1));
    // p - 1 is divisible by 4, so the shift is exact. 2 has no square root modulo p, hence 2^((p -
    // 1) / 2) = -1, and half that exponent gives a root of -1.
    if (ok_) ok_ = BN_rshift(e.get(), e.get(), 2) == 1;
    sqrt_m1_ = pow(word(2), e);
  }

  bool ok() const { return ok_; }

  // RFC 8032, section 5.1.3.
  std::optional<Point> decode(const Ed25519PublicKey& bytes) {
    // The encoding is y in little-endian order, with the lowest bit of x in the top bit of the
    // last byte.
    std::array<std::uint8_t, 32> y_le = bytes;
    const bool x_odd = (y_le[31] & 0x80) != 0;
    y_le[31] &= 0x7F;
    Bn y(BN_lebin2bn(y_le.data(), static_cast<int>(y_le.size()), nullptr));
    if (!y) ok_ = false;
    // A y of p or more would be a second spelling of a smaller value, so it is refused.
    if (!ok_ || BN_cmp(y.get(), p_.get()) >= 0) return std::nullopt;
    const Bn yy = mul(y, y);
    // The curve equation solved for x^2 gives u / v, with u = y^2 - 1 and v = d y^2 + 1.
    const Bn u = sub(yy, word(1));
    const Bn v = add(mul(d_, yy), word(1));
    // x = u v^3 (u v^7)^((p - 5) / 8)
    Bn e = sub(p_, word(5));
    if (ok_) ok_ = BN_rshift(e.get(), e.get(), 3) == 1;
    const Bn v3 = mul(mul(v, v), v);
    const Bn v7 = mul(mul(v3, v3), v);
    Bn x = mul(mul(u, v3), pow(mul(u, v7), e));
    // If u / v has a square root, v x^2 is u or -u; in the second case multiplying x by sqrt(-1)
    // flips the sign.
    const Bn vxx = mul(v, mul(x, x));
    if (!ok_) return std::nullopt;
    if (BN_cmp(vxx.get(), u.get()) != 0) {
      if (BN_cmp(vxx.get(), neg(u).get()) != 0) return std::nullopt;  // no square root
      x = mul(x, sqrt_m1_);
    }
    if (!ok_) return std::nullopt;
    // Zero is its own negative, so no point has x = 0 with the odd bit set.
    if (BN_is_zero(x.get()) && x_odd) return std::nullopt;
    // p is odd, so x and p - x differ in parity and one of them matches the bit.
    if (BN_is_odd(x.get()) != static_cast<int>(x_odd)) x = neg(x);
    if (!ok_) return std::nullopt;
    return Point{std::move(x), std::move(y)};
  }

  // The complete addition law (d is not a square, so it holds for all points).
  Point add_points(const Point& a, const Point& b) {
    const Bn xx = mul(a.x, b.x);
    const Bn yy = mul(a.y, b.y);
    const Bn t = mul(d_, mul(xx, yy));
    Bn x = div(add(mul(a.x, b.y), mul(a.y, b.x)), add(word(1), t));
    Bn y = div(add(yy, xx), sub(word(1), t));
    return Point{std::move(x), std::move(y)};
  }

  bool is_identity(const Point& a) { return ok_ && BN_is_zero(a.x.get()) && BN_is_one(a.y.get()); }

 private:
  Bn make() {
    Bn r(BN_new());
    if (!r) ok_ = false;
    return r;
  }
  Bn word(BN_ULONG w) {
    Bn r = make();
    if (ok_) ok_ = BN_set_word(r.get(), w) == 1;
    return r;
  }
  // Runs f on a new number. A failed allocation clears ok_ first, so f is not called with a null
  // result, nor with operands left null by an earlier failure.
  template <class F>
  Bn op(F f) {
    Bn r = make();
    if (ok_) ok_ = f(r.get()) == 1;
    return r;
  }
  Bn add(const Bn& a, const Bn& b) {
    return op([&](BIGNUM* r) { return BN_mod_add(r, a.get(), b.get(), p_.get(), ctx_.get()); });
  }
  Bn sub(const Bn& a, const Bn& b) {
    return op([&](BIGNUM* r) { return BN_mod_sub(r, a.get(), b.get(), p_.get(), ctx_.get()); });
  }
  Bn mul(const Bn& a, const Bn& b) {
    return op([&](BIGNUM* r) { return BN_mod_mul(r, a.get(), b.get(), p_.get(), ctx_.get()); });
  }
  Bn pow(const Bn& a, const Bn& e) {
    return op([&](BIGNUM* r) { return BN_mod_exp(r, a.get(), e.get(), p_.get(), ctx_.get()); });
  }
  Bn neg(const Bn& a) { return sub(word(0), a); }
  Bn div(const Bn& a, const Bn& b) {
    Bn inv = op([&](BIGNUM* r) { return BN_mod_inverse(r, b.get(), p_.get(), ctx_.get()) != nullptr ? 1 : 0; });
    return mul(a, inv);
  }

  std::unique_ptr<BN_CTX, BnCtxFree> ctx_;
  bool ok_ = true;
  Bn p_, d_, sqrt_m1_;
};

}  // namespace

bool ed25519_public_key_is_usable(const Ed25519PublicKey& key) {
  Curve curve;
  if (!curve.ok()) return false;
  auto point = curve.decode(key);
  if (!point) return false;
  // The small-order points are exactly those that 8 (the cofactor) takes to
  // the identity.
  Curve::Point p8 = std::move(*point);
  for (int i = 0; i < 3; ++i) p8 = curve.add_points(p8, p8);
  // is_identity is also false after a failure, so without the ok() test a failed computation would
  // count as a usable key.
  return curve.ok() && !curve.is_identity(p8);
}

bool ed25519_verify(const Ed25519PublicKey& key, std::string_view message, const Ed25519Signature& signature) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // Ed25519 hashes internally, so the digest type must be null and the message goes in with one
  // call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace kr::core
