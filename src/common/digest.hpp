#pragma once
// Cryptographic digests (OpenSSL).
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexo::common::digest {

using Sha256 = std::array<std::uint8_t, 32>;

Sha256 sha256(std::string_view bytes);
// SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace vexo::common::digest
