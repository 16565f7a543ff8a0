// The billing routes pass one cloud call through: what the cloud is asked, what the UI gets back, and which
// page addresses reach the browser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/handlers/corvanet/cloud_routes_fixture.hpp"

namespace vexo::server::handlers::corvanet {
namespace {

using test::RecordedRequest;
using test::ScriptedResponse;
using test_support::CloudRoutes;
using test_support::json_reply;

TEST(BillingRoutesTest, EachRouteMakesItsOneCloudCallAndAnswersTheCloudsValue) {
  struct Case {
    const char* handler;
    std::string body;  // sent as application/json when not empty
    std::string cloud_call;
    std::string cloud_body;
  };
  // The forwarded body is rebuilt from the members the route knows: "extra" is dropped from the
  // checkout, and the portal posts an empty body whatever it was sent.
  const Case cases[] = {
      {"billing_prices", "", "GET /api/v1/billing/prices", ""},
      {"billing_subscription", "", "GET /api/v1/billing/subscription", ""},
      {"billing_checkout", R"({"priceId":"","extra":1})", "POST /api/v1/billing/create-checkout-session",
       R"({"priceId":""})"},
      {"billing_portal", R"({"ignored":true})", "POST /api/v1/billing/customer-portal", ""},
      {"billing_cancel", R"({"subscriptionId":"sub_9"})", "POST /api/v1/billing/cancel-subscription",
       R"({"subscriptionId":"sub_9"})"},
      {"billing_invoices", "", "GET /api/v1/owners/me/invoices", ""},
      {"billing_payment_methods", "", "GET /api/v1/owners/me/payment-methods", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.handler);
    // The reply has loose spacing and unsorted keys on purpose. It comes back compact, with sorted
    // keys and its null kept, which shows that the answer is parsed and written again rather than
    // copied byte for byte.
    CloudRoutes routes(
        [](const RecordedRequest&) { return json_reply(R"({ "z": [1, {"b": 2, "a": null}], "a": "x" })"); });
    // Sets up both things a billing call needs, the bot id file and a usable profile; the last
    // test shows the error for each one missing.
    routes.sign_in();
    // Routes without a body are called with no content type either, so they must not insist on
    // one.
    const auto answer =
        c.body.empty() ? routes.call(c.handler) : routes.call(c.handler, {}, "application/json", c.body);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"a":"x","z":[1,{"a":null,"b":2}]})");
    const auto requests = routes.cloud_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target, c.cloud_call);
    EXPECT_EQ(requests[0].header("Authorization"), "Bearer cloud-token");
    EXPECT_EQ(requests[0].body, c.cloud_body);
    // The reply holds neither checkoutUrl nor portalUrl, so even the two routes that can open a
    // page have nothing to open.
    EXPECT_TRUE(routes.opened().empty());
  }
}

TEST(BillingRoutesTest, OnlyAWebAddressInTheAnswerIsOpened) {
  struct Case {
    const char* handler;
    std::string answer;
    std::vector<std::string> opened;
  };
  // Each route looks at its own member, so a portal answer with a checkoutUrl opens nothing. A
  // file address, text that looks like a command-line option, null and an array are not opened
  // either, yet the answer still reaches the caller with 200.
  const Case cases[] = {
      {"billing_checkout", R"({"checkoutUrl":"https://pay.example/c/1","sessionId":"s"})", {"https://pay.example/c/1"}},
      {"billing_portal", R"({"portalUrl":"https://pay.example/portal"})", {"https://pay.example/portal"}},
      {"billing_checkout", R"({"checkoutUrl":"file:///etc/passwd"})", {}},
      {"billing_portal", R"({"portalUrl":"--new-window"})", {}},
      {"billing_checkout", R"({"checkoutUrl":null})", {}},
      {"billing_checkout", R"(["https://pay.example/c/1"])", {}},
      {"billing_portal", R"({"checkoutUrl":"https://pay.example/wrong-member"})", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    CloudRoutes routes([&](const RecordedRequest&) { return json_reply(c.answer); });
    routes.sign_in();
    // One body serves both routes: the checkout needs priceId and the portal ignores what it is
    // sent.
    const auto answer = routes.call(c.handler, {}, "application/json", R"({"priceId":"price_1"})");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json::parse(c.answer));
    EXPECT_EQ(routes.opened(), c.opened);
  }
}

TEST(BillingRoutesTest, AnOpenerThatFailsLeavesTheAnswerAlone) {
  CloudRoutes routes([](const RecordedRequest&) { return json_reply(R"({"portalUrl":"https://pay.example/p"})"); });
  routes.sign_in();
  // Makes the opener report an error. The address is still in the answer, so failing to show it
  // does not fail the route.
  routes.opener().failure = "xdg-open is not available on this system";
  const auto answer = routes.call("billing_portal");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"portalUrl":"https://pay.example/p"})");
}

TEST(BillingRoutesTest, FailuresAnswer500WithTheRoutesPrefixAndNeverTheCloudsStatus) {
  CloudRoutes routes([](const RecordedRequest& r) {
    if (r.target == "/api/v1/billing/subscription") return ScriptedResponse::text(404, "no subscription");
    // A 200 whose body is not JSON, to reach the decoding failure rather than a refusal by the
    // cloud.
    if (r.target == "/api/v1/billing/prices") return json_reply("{not json");
    return ScriptedResponse::text(402, "pay first");
  });
  routes.sign_in();
  // The cloud's 404 and 402 both become 500, and the original status survives in the text alone.
  // Passing the number through would make a cloud refusal look like one by the local API.
  const std::pair<const char*, std::string> cases[] = {
      {"billing_subscription", "billing_subscription: Corvanet returned 404 Not Found: no subscription"},
      {"billing_invoices", "billing_invoices: Corvanet returned 402 Payment Required: pay first"},
  };
  for (const auto& [handler, error] : cases) {
    const auto answer = routes.call(handler);
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(nlohmann::json::parse(answer.body), nlohmann::json({{"error", error}}));
  }
  const auto undecodable = routes.call("billing_prices");
  EXPECT_EQ(undecodable.status, 500);
  // Compared by prefix because the rest is the JSON parser's own wording.
  EXPECT_TRUE(nlohmann::json::parse(undecodable.body)["error"].get<std::string>().starts_with(
      "billing_prices: decode response: "))
      << undecodable.body;
}

TEST(BillingRoutesTest, WithoutCredentialsOrAValidBodyTheCloudIsNeverCalled) {
  CloudRoutes routes([](const RecordedRequest&) { return json_reply("{}"); });
  // Neither credential exists yet, and the bot id is the one reported, so it is checked before the
  // profile.
  const auto without_bot = routes.call("billing_prices");
  EXPECT_EQ(without_bot.status, 500);
  EXPECT_EQ(without_bot.body, R"({"error":"no bot_id configured"})");

  // With the bot id in place but no profile, the same kind of call gets past the first check and
  // stops at the second.
  std::ofstream(*config::data_dir() / "bot_id") << test_support::kBotId;
  const auto without_profile = routes.call("billing_checkout", {}, "application/json", R"({"priceId":"p"})");
  EXPECT_EQ(without_profile.status, 500);
  EXPECT_EQ(without_profile.body, R"({"error":"not connected to Corvanet"})");

  // Both credentials exist from here on, so the refusals below are due to the request alone.
  routes.sign_in();
  const struct {
    const char* handler;
    std::optional<std::string_view> content_type;
    std::string_view body;
    // The status tells the reasons apart: 422 for JSON with a missing or wrongly typed member, 415
    // for another content type, 400 for text that does not parse.
    int status;
  } refused[] = {
      {"billing_checkout", "application/json", R"({"priceId":42})", 422},
      {"billing_checkout", "application/json", "{}", 422},
      {"billing_cancel", "text/plain", R"({"subscriptionId":"s"})", 415},
      {"billing_cancel", "application/json", "{", 400},
  };
  for (const auto& r : refused) {
    EXPECT_EQ(routes.call(r.handler, {}, r.content_type, r.body).status, r.status) << r.body;
  }
  // Covers every call in this test, those without credentials as well as the malformed ones.
  EXPECT_TRUE(routes.cloud_requests().empty());
}

}  // namespace
}  // namespace vexo::server::handlers::corvanet
