#pragma once
// An Ed25519 key pair generated for one test, standing in for the maker's package signing key, with the
// signatures.json a signed package carries. Header-only: a test folder that includes it links OpenSSL::Crypto.
#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/base64.hpp"
#include "common/digest.hpp"

namespace vexo::test {

class TestSigningKey {
 public:
  TestSigningKey() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &raw) != 1) {
      throw std::runtime_error("ed25519 keygen failed");
    }
    key_.reset(raw);
  }

  // The 32 raw bytes of the public key.
  std::string public_bytes() const {
    std::string out(32, '\0');
    std::size_t size = out.size();
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(out.data()), &size);
    return out;
  }
  std::string public_base64() const { return common::base64::encode(public_bytes()); }
  // The body the cloud answers the signing-key request with.
  std::string signing_key_body() const { return R"({"public_key":")" + public_base64() + R"("})"; }

  // The 64-byte signature over the whole message.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string out(64, '\0');
    std::size_t size = out.size();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &size,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
      throw std::runtime_error("ed25519 sign failed");
    }
    return out;
  }

  // signatures.json of a package without an executable: the manifest's signature alone.
  std::string manifest_signatures_json(std::string_view manifest) const {
    return R"({"manifest_signature":")" + common::base64::encode(sign(manifest)) + R"("})";
  }

  // signatures.json for a manifest and an executable.
  std::string signatures_json(std::string_view manifest, std::string_view binary) const {
    return R"({"binary_hash":")" + common::digest::sha256_hex(binary) + R"(","manifest_signature":")" +
           common::base64::encode(sign(manifest)) + R"(","binary_signature":")" + common::base64::encode(sign(binary)) +
           R"("})";
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace vexo::test
