// The gateway quota answer: what is used, the rounded percentage, and how an empty record or reset reads.
#include "server/handlers/corvanet/usage.hpp"

#include <gtest/gtest.h>

#include "server/handlers/corvanet/cloud_routes_fixture.hpp"

namespace vexo::server::handlers::corvanet {
namespace {

// Used is the limit less the remaining count, held at zero when more remains than the limit
// allows, so 100 with 150 left gives 0 rather than a wrapped unsigned number.
TEST(QuorlUsageTest, UsedAndPercentFollowTheLimitAndTheRemainingCount) {
  struct Case {
    std::uint64_t limit;
    std::uint64_t remaining;
    std::uint64_t used;
    std::uint64_t percent;
  };
  // 7 of 8 is 87.5 percent and reads 88, while 1 of 3 is 33.3 and reads 33. A zero limit must give
  // 0 percent without a division. In the UINT64_MAX row, used times 100 does not fit 64 bits, so
  // the percentage cannot come from a plain integer product.
  const Case cases[] = {
      {1000, 250, 750, 75}, {3, 2, 1, 33}, {200, 199, 1, 1},  // 0.5 rounds away from zero
      {100, 150, 0, 0},     {0, 0, 0, 0},  {0, 5, 0, 0},     {8, 1, 7, 88}, {UINT64_MAX, 0, UINT64_MAX, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.limit) + "/" + std::to_string(c.remaining));
    const auto answer =
        quorl_usage(GatewayUsage{.session_limit = c.limit, .session_remaining = c.remaining, .session_reset = "soon"});
    EXPECT_EQ(answer["session"], nlohmann::json({{"limitTokens", c.limit},
                                                 {"percentUsed", c.percent},
                                                 {"remainingTokens", c.remaining},
                                                 {"resetAt", "soon"},
                                                 {"usedTokens", c.used}}));
    // Only the session fields were filled in, so the weekly reset is empty and has to read as
    // null.
    EXPECT_EQ(answer["weekly"]["resetAt"], nullptr);
  }
}

// An empty slot leaves the resetAt key out altogether. After the first record the key is there for
// both quotas, null where the report gave no reset.
TEST(QuorlUsageTest, BeforeAnyReportBothQuotasAreZeroWithoutAReset) {
  test_support::CloudRoutes routes([](const test::RecordedRequest&) { return test::ScriptedResponse::text(500, ""); });
  routes.state.gateway_usage = std::make_shared<GatewayUsageSlot>();
  const std::string zero = R"({"limitTokens":0,"percentUsed":0,"remainingTokens":0,"usedTokens":0})";
  EXPECT_EQ(routes.call("quorl_usage").body, R"({"session":)" + zero + R"(,"weekly":)" + zero + "}");

  // Only weekly numbers are reported: 10 less 4 is 6 used, or 60 percent, and the session stays at
  // zeros.
  ai::RateLimitInfo report;
  report.weekly_limit_tokens = 10;
  report.weekly_remaining_tokens = 4;
  report.weekly_reset = "2026-12-21T00:00:00Z";
  routes.state.gateway_usage->record(report);
  EXPECT_EQ(routes.call("quorl_usage").body,
            R"({"session":{"limitTokens":0,"percentUsed":0,"remainingTokens":0,"resetAt":null,"usedTokens":0},)"
            R"("weekly":{"limitTokens":10,"percentUsed":60,"remainingTokens":4,"resetAt":"2026-12-21T00:00:00Z",)"
            R"("usedTokens":6}})");
}

// The leading "api." and the trailing slash go, whereas an address without that prefix opens
// unchanged, port included. Text that is no URL opens nothing, yet the answer is still ok.
TEST(CloudOpenTest, OpensTheWebSiteOfTheConfiguredApiOnly) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"https://api.corvanet.example/", {"https://corvanet.example"}},
      {"http://127.0.0.1:8080", {"http://127.0.0.1:8080"}},
      {"not a url", {}},
      {"", {}},
  };
  for (const auto& [api_url, opened] : cases) {
    // A new fixture for each case keeps opened() free of the addresses from earlier ones.
    test_support::CloudRoutes routes(
        [](const test::RecordedRequest&) { return test::ScriptedResponse::text(500, ""); });
    routes.state.config.corvanet.api_url = api_url;
    const auto answer = routes.call("open");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
    EXPECT_EQ(routes.opened(), opened) << api_url;
  }
}

}  // namespace
}  // namespace vexo::server::handlers::corvanet
