/*
 * Both functions view a byte buffer as characters and pass it to the URL-safe encoder: one takes
 * fresh random bytes, the other the digest of the verifier.
 */
#include "common/pkce.hpp"

#include "common/base64.hpp"
#include "common/digest.hpp"
#include "common/random.hpp"

namespace vexo::common::pkce {

std::string random_url_text(std::size_t bytes) {
  const auto random = random::bytes(bytes);
  // Without padding, 32 bytes give 43 characters.
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

std::string challenge(std::string_view verifier) {
  const auto digest = digest::sha256(verifier);
  return base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

}  // namespace vexo::common::pkce
