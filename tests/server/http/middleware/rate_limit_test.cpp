#include "server/http/middleware/rate_limit.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace vexo::server::middleware {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Sends n requests and returns how many were let through.
int passed(const RateLimiter& limiter, int n, std::optional<std::string_view> peer = std::nullopt) {
  int ok = 0;
  for (int i = 0; i < n; ++i) ok += limiter.rate_limit(peer) ? 0 : 1;
  return ok;
}

TEST(RateLimiterTest, TenPassAndTheEleventhIsRefusedWithTheJsonBody) {
  common::ManualClock clock;
  const RateLimiter limiter(clock);
  EXPECT_EQ(passed(limiter, 10), 10);
  const auto refused = limiter.rate_limit(std::nullopt);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body, R"({"error":"rate limit exceeded, try again later"})");
  EXPECT_TRUE(refused->headers.empty());  // no Retry-After
}

TEST(RateLimiterTest, CopiesShareOneBudgetAndAnUnknownPeerCountsAsLoopback) {
  common::ManualClock clock;
  const RateLimiter login(clock);
  const RateLimiter register_route = login;  // as every route of the group holds a copy
  EXPECT_EQ(passed(login, 6), 6);
  EXPECT_EQ(passed(register_route, 4, "127.0.0.1"), 4);
  EXPECT_TRUE(login.rate_limit(std::nullopt).has_value());
  // Another client address has a budget of its own.
  EXPECT_EQ(passed(register_route, 10, "10.0.0.7"), 10);
  EXPECT_TRUE(login.rate_limit("10.0.0.7").has_value());
}

TEST(RateLimiterTest, TheWindowIsFixedFromItsFirstRequestAndRefusalsDoNotMoveIt) {
  common::ManualClock clock;
  const RateLimiter limiter(clock);
  EXPECT_EQ(passed(limiter, 10), 10);
  for (int i = 0; i < 5; ++i) {  // refused all along the window, counted but not re-opening it
    clock.advance(seconds(11));
    EXPECT_TRUE(limiter.rate_limit(std::nullopt).has_value()) << "at " << (i + 1) * 11 << " s";
  }
  clock.advance(seconds(4));  // 59 s
  clock.advance(milliseconds(999));
  EXPECT_TRUE(limiter.rate_limit(std::nullopt).has_value());
  clock.advance(milliseconds(1));  // exactly 60 s after the window opened: a new window with count 1
  EXPECT_EQ(passed(limiter, 10), 10);
  EXPECT_TRUE(limiter.rate_limit(std::nullopt).has_value());
}

TEST(RateLimiterTest, ConcurrentRequestsNeverPassMoreThanTheLimit) {
  common::ManualClock clock;
  const RateLimiter limiter(clock);
  std::atomic<int> ok{0};
  std::vector<std::jthread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] { ok += passed(limiter, 25); });
  }
  threads.clear();
  EXPECT_EQ(ok.load(), 10);
}

}  // namespace
}  // namespace vexo::server::middleware
