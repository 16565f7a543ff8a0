/*
 * Checks Ed25519 keys and signatures with OpenSSL. public_key_from_bytes does the curve arithmetic
 * itself on big numbers, to find out whether an x exists for the encoded y, and keeps only the
 * original bytes; the computed x is thrown away. verify then leaves the signature mathematics to
 * OpenSSL's EVP interface.
 */
#include "pakt/ed25519.hpp"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

namespace vexo::pakt::ed25519 {
namespace {

// These deleters let unique_ptr call the matching OpenSSL free function on every early return.
struct BnCtxFree {
  void operator()(BN_CTX* ctx) const { BN_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* n) const { BN_free(n); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

Bn bn_word(unsigned long word) {
  Bn n = bn();
  BN_set_word(n.get(), word);
  return n;
}

// Decodes the point as RFC 8032 section 5.1.3 does and reports why it is none; empty when it is one.
std::string point_error(const std::array<std::uint8_t, 32>& encoded) {
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  BN_CTX* c = ctx.get();

  // p = 2^255 - 19
  Bn p = bn();
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);

  std::array<std::uint8_t, 32> y_bytes = encoded;
  // The top bit of the last byte carries the parity of x, not part of y. It is saved and cleared
  // before the little-endian bytes are read as a number.
  const bool x_odd = (y_bytes[31] & 0x80) != 0;
  y_bytes[31] &= 0x7f;
  Bn y(BN_lebin2bn(y_bytes.data(), static_cast<int>(y_bytes.size()), nullptr));
  // 255 bits can also hold the 19 values from p to 2^255 - 1, which would be second spellings of 0
  // to 18.
  if (BN_cmp(y.get(), p.get()) >= 0) return "non-canonical y coordinate";

  // d = -121665 / 121666 mod p
  Bn d = bn();
  Bn inverse(BN_mod_inverse(nullptr, bn_word(121666).get(), p.get(), c));
  BN_mod_mul(d.get(), bn_word(121665).get(), inverse.get(), p.get(), c);
  // Subtracting from p negates: d held 121665/121666 until here.
  BN_mod_sub(d.get(), p.get(), d.get(), p.get(), c);

  // u = y^2 - 1, v = d y^2 + 1
  Bn y2 = bn(), u = bn(), v = bn();
  BN_mod_sqr(y2.get(), y.get(), p.get(), c);
  BN_mod_sub(u.get(), y2.get(), BN_value_one(), p.get(), c);
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), c);
  BN_mod_add(v.get(), v.get(), BN_value_one(), p.get(), c);

  // x = u v^3 (u v^7)^((p-5)/8)
  Bn v3 = bn(), v7 = bn(), t = bn(), exponent = bn(), x = bn();
  BN_mod_sqr(v3.get(), v.get(), p.get(), c);
  BN_mod_mul(v3.get(), v3.get(), v.get(), p.get(), c);
  BN_mod_sqr(v7.get(), v3.get(), p.get(), c);
  BN_mod_mul(v7.get(), v7.get(), v.get(), p.get(), c);
  BN_mod_mul(t.get(), u.get(), v7.get(), p.get(), c);
  BN_copy(exponent.get(), p.get());
  BN_sub_word(exponent.get(), 5);
  // The shift divides by 8 without remainder, because p leaves 5 when divided by 8; the exponent
  // is 2^252 - 3.
  BN_rshift(exponent.get(), exponent.get(), 3);
  BN_mod_exp(t.get(), t.get(), exponent.get(), p.get(), c);
  BN_mod_mul(x.get(), u.get(), v3.get(), p.get(), c);
  BN_mod_mul(x.get(), x.get(), t.get(), p.get(), c);

  // v x^2 must be u (x is a root) or -u (x times sqrt(-1) is one); otherwise there is no square root.
  Bn vx2 = bn(), negative_u = bn();
  BN_mod_sqr(vx2.get(), x.get(), p.get(), c);
  BN_mod_mul(vx2.get(), vx2.get(), v.get(), p.get(), c);
  // The result is reduced, so for u = 0 this gives 0 and not p, and the comparison below stays
  // valid.
  BN_mod_sub(negative_u.get(), p.get(), u.get(), p.get(), c);
  if (BN_cmp(vx2.get(), u.get()) != 0) {
    if (BN_cmp(vx2.get(), negative_u.get()) != 0) return "not a point on the curve";
    // x is then multiplied by sqrt(-1), which never makes a non-zero x zero.
  }
  // Zero has no odd counterpart, so y = 1 with the parity bit set is refused. For any other x, x
  // and p - x differ in parity, so either bit value has its root.
  if (BN_is_zero(x.get()) && x_odd) return "not a point on the curve";
  return {};
}

}  // namespace

std::expected<PublicKey, std::string> public_key_from_bytes(std::string_view bytes) {
  if (bytes.size() != 32) return std::unexpected("expected 32 bytes, got " + std::to_string(bytes.size()));
  PublicKey key;
  for (std::size_t i = 0; i < 32; ++i) key.bytes[i] = static_cast<std::uint8_t>(bytes[i]);
  if (auto error = point_error(key.bytes); !error.empty()) return std::unexpected(std::move(error));
  return key;
}

bool verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.bytes.data(), key.bytes.size()));
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // No digest is named because Ed25519 does its own hashing; the message is therefore passed whole
  // in one call.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature; errors may come back as negative values, which a plain truth
  // test would accept.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace vexo::pakt::ed25519
