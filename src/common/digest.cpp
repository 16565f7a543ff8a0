/*
 * Hashes a byte view in one OpenSSL call; the text form runs the resulting 32 bytes through the
 * shared hex encoder.
 */
#include "common/digest.hpp"

#include <openssl/sha.h>

#include "common/random.hpp"

namespace vexo::common::digest {

Sha256 sha256(std::string_view bytes) {
  Sha256 out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  const auto d = sha256(bytes);
  return hex::encode(d.data(), d.size());
}

}  // namespace vexo::common::digest
