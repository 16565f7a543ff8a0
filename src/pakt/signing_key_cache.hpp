#pragma once
// The maker's package signing key, fetched from the cloud ("/api/v1/apps/signing-key") and kept for a day.
// A failed refresh keeps nothing new and an expired key is never used as a fallback. The key is fetched only
// over https (loopback hosts excepted, for local test clouds): a key from a plain-http peer would let anyone
// on the path sign packages.
#include <chrono>
#include <expected>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/clock.hpp"
#include "pakt/ed25519.hpp"
#include "pakt/error.hpp"

namespace vexo::pakt {

class SigningKeyCache {
 public:
  static constexpr std::chrono::seconds kDefaultTtl{86'400};

  // base_url: the cloud API base without "/api/v1". The clock must outlive the cache.
  explicit SigningKeyCache(std::string base_url, std::chrono::seconds ttl = kDefaultTtl,
                           common::Clock& clock = common::SystemClock::instance());

  // The cached key while it is younger than the lifetime, else refresh().
  std::expected<ed25519::PublicKey, PaktError> get_key();
  // Fetches, decodes and stores a new key; on failure the cache is left as it was.
  std::expected<ed25519::PublicKey, PaktError> refresh();

  const std::string& base_url() const { return base_url_; }

 private:
  struct Cached {
    ed25519::PublicKey key;
    common::Clock::TimePoint fetched;
  };

  const std::string base_url_;
  const std::chrono::seconds ttl_;
  common::Clock& clock_;
  std::shared_mutex mutex_;
  std::optional<Cached> cached_;
};

// True for "https://..." and for "http://" URLs whose host is a loopback name or address.
bool is_https_or_loopback(const std::string& url);

}  // namespace vexo::pakt
