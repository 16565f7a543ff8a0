#pragma once
// Integration secrets at rest: AES-256-GCM under the 32-byte credential key (the process's master key),
// stored as padded standard Base64 of nonce (12 bytes), ciphertext and tag (16 bytes), without AAD. Also the
// key material start-up falls back on when the credential store holds no master key.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "mcp/error.hpp"

namespace vexo::mcp::crypto {

using Key = std::array<std::uint8_t, 32>;
using Nonce = std::array<std::uint8_t, 12>;

// SHA-256 of the bytes.
Key derive_key(std::string_view bytes);

// The key: SHA-256 of MCP_ENCRYPTION_KEY when set to a non-empty valid UTF-8 value, else of JWT_SECRET
// likewise, else the 32 raw bytes of <data_dir>/.mcp-key, else 32 new random bytes written there
// (owner-only). An empty variable counts as unset: the digest of nothing is public. Never fails: a key that
// cannot be written is still used for this run.
Key load_key(const std::filesystem::path& data_dir);

// The stored text of a secret, with a fresh random nonce. Fails (Crypto) only when the cipher refuses.
std::expected<std::string, McpError> encrypt(const Key& key, std::string_view secret);
// The same with a chosen nonce, for known-answer checks; never reuse a nonce under one key.
std::expected<std::string, McpError> encrypt_with_nonce(const Key& key, std::string_view secret, const Nonce& nonce);
// The secret of a stored text. Crypto errors: the Base64 decoder's description (canonical padded form only),
// "data too short" under 12 bytes, "aead::Error" for a wrong key, an altered text or a missing tag, or the
// position of invalid UTF-8 in the plaintext.
std::expected<std::string, McpError> decrypt(const Key& key, std::string_view text);

}  // namespace vexo::mcp::crypto
