#pragma once
// The cloud's list of withdrawn apps ("/api/v1/apps/revocations"), kept for an hour. An unreachable cloud
// or an error status lets apps through (with a warning); a 2xx body that is no revocation list stops them.
#include <chrono>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_set>

#include "common/clock.hpp"
#include "pakt/error.hpp"

namespace vexo::pakt {

class RevocationChecker {
 public:
  static constexpr std::chrono::seconds kDefaultTtl{3'600};

  // base_url: the cloud API base without "/api/v1". The clock must outlive the checker.
  explicit RevocationChecker(std::string base_url, std::chrono::seconds ttl = kDefaultTtl,
                             common::Clock& clock = common::SystemClock::instance());

  // Whether the app key is on the list (exact comparison); fetches the list when the cached one is missing
  // or expired.
  std::expected<bool, PaktError> is_revoked(const std::string& app_key);

 private:
  struct Cached {
    std::unordered_set<std::string> keys;
    common::Clock::TimePoint fetched;
  };

  const std::string base_url_;
  const std::chrono::seconds ttl_;
  common::Clock& clock_;
  std::shared_mutex mutex_;
  std::optional<Cached> cached_;
};

}  // namespace vexo::pakt
