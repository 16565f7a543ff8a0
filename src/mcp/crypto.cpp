#include "mcp/crypto.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "common/base64.hpp"
#include "common/digest.hpp"
#include "common/fs.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "platform/env.hpp"

namespace vexo::mcp::crypto {

namespace {

constexpr std::size_t kTagSize = 16;
// What every failure of the cipher itself reads as: it tells nothing about which byte was wrong.
constexpr std::string_view kCipherFailure = "aead::Error";

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext crypto_new_context() { return CipherContext(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free); }

// The byte index of the first invalid UTF-8 sequence.
std::size_t crypto_first_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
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
  if (secret.size() > static_cast<std::size_t>(INT32_MAX) - kTagSize) {
    return std::unexpected(McpError::crypto(std::string(kCipherFailure)));
  }
  auto context = crypto_new_context();
  std::string out(nonce.size() + secret.size() + kTagSize, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  auto* cipher_out = reinterpret_cast<unsigned char*>(out.data() + nonce.size());
  int written = 0;
  int final_written = 0;
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), cipher_out, &written, reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), cipher_out + written, &final_written) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher_out + secret.size()) == 1;
  if (!ok) return std::unexpected(McpError::crypto(std::string(kCipherFailure)));
  return common::base64::encode(out);
}

std::expected<std::string, McpError> encrypt(const Key& key, std::string_view secret) {
  const auto random = common::random::bytes(12);
  Nonce nonce{};
  std::copy(random.begin(), random.end(), nonce.begin());
  return encrypt_with_nonce(key, secret, nonce);
}

std::expected<std::string, McpError> decrypt(const Key& key, std::string_view text) {
  auto raw = common::base64::decode(text);
  if (!raw) return std::unexpected(McpError::crypto(raw.error()));
  const std::string& data = *raw;
  if (data.size() < 12) return std::unexpected(McpError::crypto("data too short"));
  if (data.size() < 12 + kTagSize) return std::unexpected(McpError::crypto(std::string(kCipherFailure)));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t cipher_size = data.size() - 12 - kTagSize;
  std::string plain(cipher_size, '\0');
  auto* plain_out = reinterpret_cast<unsigned char*>(plain.data());
  auto context = crypto_new_context();
  int written = 0;
  int final_written = 0;
  // The tag is checked by the cipher itself (in constant time) when the decryption is finished.
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), bytes) == 1 &&
      EVP_DecryptUpdate(context.get(), plain_out, &written, bytes + 12, static_cast<int>(cipher_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char*>(bytes + 12 + cipher_size)) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain_out + written, &final_written) == 1;
  if (!ok) return std::unexpected(McpError::crypto(std::string(kCipherFailure)));
  if (!common::text::is_valid_utf8(plain)) {
    return std::unexpected(
        McpError::crypto("invalid utf-8 sequence from index " + std::to_string(crypto_first_invalid_utf8(plain))));
  }
  return plain;
}

}  // namespace vexo::mcp::crypto
