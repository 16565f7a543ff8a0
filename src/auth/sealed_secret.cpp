/*
 * Turns secrets into prefixed Base64 text and back, using the key that credential::encryptor_key
 * supplies on each call. seal encrypts, encodes and prefixes; open undoes these steps in reverse.
 */
#include "auth/sealed_secret.hpp"

#include "auth/credential.hpp"
#include "common/aead.hpp"
#include "common/base64.hpp"

namespace vexo::auth::sealed_secret {

namespace {

constexpr std::string_view kNoKey = "credential key not initialized";

}  // namespace

bool is_sealed(std::string_view stored) { return stored.starts_with(kPrefix); }

// The prefix is not looked for here, so sealing an already sealed text wraps it a second time.
std::expected<std::string, std::string> seal(std::string_view secret) {
  const auto key = credential::encryptor_key();
  if (!key) return std::unexpected(std::string(kNoKey));
  auto sealed = common::aead::seal(*key, secret);
  if (!sealed) return std::unexpected(sealed.error());
  return std::string(kPrefix) + common::base64::encode(*sealed);
}

std::expected<std::string, std::string> open(std::string_view stored) {
  // This test comes before the key lookup, so clear text can be read even while no key is set.
  if (!is_sealed(stored)) return std::string(stored);
  const auto key = credential::encryptor_key();
  if (!key) return std::unexpected(std::string(kNoKey));
  auto raw = common::base64::decode(stored.substr(kPrefix.size()));
  if (!raw) return std::unexpected("cannot open sealed secret: " + raw.error());
  auto plain = common::aead::open(*key, *raw);
  if (!plain) return std::unexpected("cannot open sealed secret: " + plain.error());
  return std::move(*plain);
}

}  // namespace vexo::auth::sealed_secret
