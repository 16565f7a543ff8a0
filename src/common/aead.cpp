#include "common/aead.hpp"

#include <openssl/evp.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <memory>
#include <mutex>
#include <vector>

#include "common/random.hpp"

namespace vexo::common::aead {

namespace {

constexpr std::size_t kTagSize = 16;
constexpr std::size_t kNonceSize = std::tuple_size_v<Nonce>;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The cipher, looked up once: looking it up by name on every call costs more than sealing a token.
const EVP_CIPHER* aead_cipher() {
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
Nonce aead_fresh_nonce() {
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
    pool.bytes = random::bytes(kBatch * kNonceSize);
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

std::unexpected<std::string> aead_failure() { return std::unexpected(std::string(kCipherFailure)); }

}  // namespace

std::expected<std::string, std::string> seal_with_nonce(const Key& key, std::string_view secret, const Nonce& nonce) {
  if (secret.size() > static_cast<std::size_t>(INT32_MAX) - kTagSize) return aead_failure();
  const ThreadContext context;
  std::string out(nonce.size() + secret.size() + kTagSize, '\0');
  std::copy(nonce.begin(), nonce.end(), out.begin());
  auto* cipher_out = reinterpret_cast<unsigned char*>(out.data() + nonce.size());
  int written = 0;
  int final_written = 0;
  const bool ok =
      context && EVP_EncryptInit_ex(context.get(), aead_cipher(), nullptr, key.data(), nonce.data()) == 1 &&
      EVP_EncryptUpdate(context.get(), cipher_out, &written, reinterpret_cast<const unsigned char*>(secret.data()),
                        static_cast<int>(secret.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), cipher_out + written, &final_written) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher_out + secret.size()) == 1;
  if (!ok) return aead_failure();
  return out;
}

std::expected<std::string, std::string> seal(const Key& key, std::string_view secret) {
  return seal_with_nonce(key, secret, aead_fresh_nonce());
}

std::expected<std::string, std::string> open(const Key& key, std::string_view sealed) {
  if (sealed.size() < kNonceSize) return std::unexpected(std::string("data too short"));
  if (sealed.size() < kNonceSize + kTagSize) return aead_failure();
  const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
  const std::size_t cipher_size = sealed.size() - kNonceSize - kTagSize;
  std::string plain(cipher_size, '\0');
  auto* plain_out = reinterpret_cast<unsigned char*>(plain.data());
  const ThreadContext context;
  int written = 0;
  int final_written = 0;
  // The tag is checked by the cipher itself (in constant time) when the decryption is finished.
  const bool ok =
      context && EVP_DecryptInit_ex(context.get(), aead_cipher(), nullptr, key.data(), bytes) == 1 &&
      EVP_DecryptUpdate(context.get(), plain_out, &written, bytes + kNonceSize, static_cast<int>(cipher_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                          const_cast<unsigned char*>(bytes + kNonceSize + cipher_size)) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain_out + written, &final_written) == 1;
  if (!ok) return aead_failure();
  return plain;
}

}  // namespace vexo::common::aead
