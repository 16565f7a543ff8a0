/*
 * Turns secrets into storable Base64 text and back, and finds the key to do it with. Sealing
 * encodes the whole output of the AEAD layer, so decrypt undoes the two layers in reverse order
 * and then checks the text. A failure in a lower layer comes back as a Crypto McpError with that
 * layer's own description. Nothing is kept between calls: the caller holds the key and passes it
 * in.
 */
#include "mcp/crypto.hpp"

#include <algorithm>

#include "common/aead.hpp"
#include "common/base64.hpp"
#include "common/digest.hpp"
#include "common/fs.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "platform/env.hpp"

namespace vexo::mcp::crypto {

namespace {

// The byte index of the first invalid UTF-8 sequence.
std::size_t crypto_first_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // pos moves on as code points are decoded, so the start is saved first; for the bytes 'a',
    // 'b', 0xFF the answer is 2.
    const std::size_t at = pos;
    if (!common::text::next_code_point(text, pos)) return at;
  }
  return text.size();
}

}  // namespace

Key derive_key(std::string_view bytes) { return common::digest::sha256(bytes); }

Key load_key(const std::filesystem::path& data_dir) {
  for (const char* name : {"MCP_ENCRYPTION_KEY", "JWT_SECRET"}) {
    if (auto value = platform::env::var(name); value && !value->empty()) return derive_key(*value);
  }
  const auto path = data_dir / ".mcp-key";
  // Only a file of exactly 32 bytes is taken as a key. One of another length is passed over like a
  // missing one, and a new key is then written to the same path.
  if (auto content = common::fs::read_file(path); content && content->size() == 32) {
    Key key{};
    std::copy(content->begin(), content->end(), key.begin());
    return key;
  }
  const auto fresh = common::random::bytes(32);
  Key key{};
  std::copy(fresh.begin(), fresh.end(), key.begin());
  using std::filesystem::perms;
  // A failed write only means the next run makes another key; this run still has one.
  (void)common::fs::write_file_atomic(path, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                      perms::owner_read | perms::owner_write);
  return key;
}

std::expected<std::string, McpError> encrypt_with_nonce(const Key& key, std::string_view secret, const Nonce& nonce) {
  auto sealed = common::aead::seal_with_nonce(key, secret, nonce);
  if (!sealed) return std::unexpected(McpError::crypto(sealed.error()));
  return common::base64::encode(*sealed);
}

std::expected<std::string, McpError> encrypt(const Key& key, std::string_view secret) {
  auto sealed = common::aead::seal(key, secret);
  if (!sealed) return std::unexpected(McpError::crypto(sealed.error()));
  return common::base64::encode(*sealed);
}

std::expected<std::string, McpError> decrypt(const Key& key, std::string_view text) {
  auto raw = common::base64::decode(text);
  if (!raw) return std::unexpected(McpError::crypto(raw.error()));
  auto plain = common::aead::open(key, *raw);
  if (!plain) return std::unexpected(McpError::crypto(plain.error()));
  // The tag proves that the bytes are unaltered, not that they are text, so this is checked
  // separately.
  if (!common::text::is_valid_utf8(*plain)) {
    return std::unexpected(
        McpError::crypto("invalid utf-8 sequence from index " + std::to_string(crypto_first_invalid_utf8(*plain))));
  }
  return std::move(*plain);
}

}  // namespace vexo::mcp::crypto
