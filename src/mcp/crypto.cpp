#include "mcp/crypto.hpp"

#include <openssl/evp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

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

// The cipher, looked up once: looking it up by name on every call costs more than sealing a token.
const EVP_CIPHER* crypto_cipher() {
  static const EVP_CIPHER* const cipher = [] {
    const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched != nullptr ? fetched : EVP_aes_256_gcm();
  }();
  return cipher;
}

// Bumped in a forked child, so that it never uses nonces its parent had drawn already.
std::atomic<std::uint64_t> g_fork_generation{0};

// A fresh random nonce. Drawing from the generator costs a system call or two each time (its fork check),
// far more than sealing a token, so each thread draws nonces in batches. Nonces are public; only their
// uniqueness matters, which the fork generation keeps across fork().
Nonce crypto_fresh_nonce() {
  constexpr std::size_t kBatch = 128;
  static std::once_flag registered;
  std::call_once(registered, [] { pthread_atfork(nullptr, nullptr, [] { g_fork_generation.fetch_add(1); }); });
  struct Pool {
    std::vector<std::uint8_t> bytes;
    std::size_t next = 0;
    std::uint64_t generation = 0;
  };
  thread_local Pool pool;
  const std::uint64_t generation = g_fork_generation.load();
  if (pool.next >= pool.bytes.size() || pool.generation != generation) {
    pool.bytes = common::random::bytes(kBatch * std::tuple_size_v<Nonce>);
    pool.next = 0;
    pool.generation = generation;
  }
  Nonce nonce{};
  std::copy_n(pool.bytes.begin() + static_cast<std::ptrdiff_t>(pool.next), nonce.size(), nonce.begin());
  pool.next += nonce.size();
  return nonce;
}

// This thread's cipher context for one operation; reset when the operation ends, so no key schedule stays in
// it between calls.
class ThreadContext {
 public:
  ThreadContext() {
    thread_local CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    context_ = context.get();
  }
  ~ThreadContext() {
    if (context_ != nullptr) EVP_CIPHER_CTX_reset(context_);
  }
  ThreadContext(const ThreadContext&) = delete;
  ThreadContext& operator=(const ThreadContext&) = delete;
  EVP_CIPHER_CTX* get() const { return context_; }
  explicit operator bool() const { return context_ != nullptr; }

 private:
  EVP_CIPHER_CTX* context_ = nullptr;
};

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
  const ThreadContext context;
  std::string out(nonce.size() + secret.size() + kTagSize, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  auto* cipher_out = reinterpret_cast<unsigned char*>(out.data() + nonce.size());
  int written = 0;
  int final_written = 0;
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), crypto_cipher(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), cipher_out, &written, reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), cipher_out + written, &final_written) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher_out + secret.size()) == 1;
  if (!ok) return std::unexpected(McpError::crypto(std::string(kCipherFailure)));
  return common::base64::encode(out);
}

std::expected<std::string, McpError> encrypt(const Key& key, std::string_view secret) {
  return encrypt_with_nonce(key, secret, crypto_fresh_nonce());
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
  const ThreadContext context;
  int written = 0;
  int final_written = 0;
  // The tag is checked by the cipher itself (in constant time) when the decryption is finished.
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), crypto_cipher(), nullptr, key.data(), bytes) == 1 &&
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
