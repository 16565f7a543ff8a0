#pragma once
// Fixed-window request limiter of the public sign-in routes: per client address, at most max_requests in
// each window; all routes that share one limiter (and all its copies) draw on the same budget.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/clock.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::middleware {

inline constexpr std::string_view kRateLimitExceeded = "rate limit exceeded, try again later";

class RateLimiter {
 public:
  static constexpr std::chrono::seconds kWindow{60};
  static constexpr std::uint32_t kMaxRequests = 10;

  // The clock must outlive every copy of the limiter.
  explicit RateLimiter(const common::Clock& clock = common::SystemClock::instance(),
                       common::Clock::Duration window = kWindow, std::uint32_t max_requests = kMaxRequests);

  // Counts one request of the client at peer_ip (127.0.0.1 when the transport attaches no peer), refused
  // ones included. Nothing when the request may pass; the 429 answer when it is over the limit.
  std::optional<Answer> rate_limit(std::optional<std::string_view> peer_ip) const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;
  const common::Clock* clock_;
  common::Clock::Duration window_;
  std::uint32_t max_requests_;
};

}  // namespace vexo::server::middleware
