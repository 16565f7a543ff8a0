/*
 * Counts requests per client address in windows that open with a request of that address, not at
 * fixed clock times. Copies of a limiter share the table through a pointer, and its mutex covers
 * lookup and count as one step.
 */
#include "server/http/middleware/rate_limit.hpp"

#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vexo::server::middleware {

struct RateLimiter::Table {
  struct Entry {
    std::uint32_t count = 0;
    common::Clock::TimePoint window_start;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

RateLimiter::RateLimiter(const common::Clock& clock, common::Clock::Duration window, std::uint32_t max_requests)
    : table_(std::make_shared<Table>()), clock_(&clock), window_(window), max_requests_(max_requests) {}

std::optional<Answer> RateLimiter::rate_limit(std::optional<std::string_view> peer_ip) const {
  const std::string key(peer_ip.value_or("127.0.0.1"));
  // Read before the lock: a request that waited on the lock is judged by when it arrived.
  const auto now = clock_->steady_now();
  std::uint32_t count = 0;
  {
    const std::lock_guard lock(table_->mutex);
    auto [it, inserted] = table_->entries.try_emplace(key, Table::Entry{0, now});
    auto& entry = it->second;
    // A thread that read a later time may have taken the lock first, so now can lie before
    // window_start; that counts as no time passed.
    const auto elapsed = now > entry.window_start ? now - entry.window_start : common::Clock::Duration::zero();
    if (elapsed < window_) {
      // Stops at the maximum, since wrapping to 0 would let the client through again.
      if (entry.count < std::numeric_limits<std::uint32_t>::max()) ++entry.count;
    } else {
      entry.window_start = now;
      entry.count = 1;
    }
    count = entry.count;
  }
  // With a limit of 10, the tenth request of a window passes and the eleventh is refused.
  if (count <= max_requests_) return std::nullopt;
  return json_error(429, kRateLimitExceeded);
}

}  // namespace vexo::server::middleware
