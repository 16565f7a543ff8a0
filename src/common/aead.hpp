#pragma once
// Secrets at rest: AES-256-GCM under a 32-byte key, as one byte string of nonce (12 bytes), ciphertext and tag
// (16 bytes), without additional data. Every failure of the cipher reads the same, so an answer tells nothing
// about which byte was wrong.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vexo::common::aead {

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

// What every failure of the cipher itself reads as.
inline constexpr std::string_view kCipherFailure = "aead::Error";

// The sealed bytes of a secret under a fresh random nonce (unique across threads and forks).
std::expected<std::string, std::string> seal(const Key& key, std::string_view secret);
// The same with a chosen nonce, for known-answer checks; never reuse a nonce under one key.
std::expected<std::string, std::string> seal_with_nonce(const Key& key, std::string_view secret, const Nonce& nonce);
// The secret of sealed bytes: "data too short" under 12 bytes, kCipherFailure for a wrong key, altered bytes or
// a missing tag.
std::expected<std::string, std::string> open(const Key& key, std::string_view sealed);

}  // namespace vexo::common::aead
