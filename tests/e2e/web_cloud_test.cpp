// The cloud account page in a real browser against a fake cloud and a fake gateway behind the TLS front: the
// sign-in opens the cloud's page in the system browser (a stand-in xdg-open records it) and stores the account,
// billing calls reach the cloud and its checkout and portal pages open in the system browser, disconnecting
// removes the stored account but leaves the user signed in, and a connection code stores a new account whose
// token opens the gateway link.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "e2e/fake_completions.hpp"
#include "e2e/gateway_connect.hpp"
#include "e2e/running_app.hpp"
#include "e2e/web_flow.hpp"
#include "platform/env.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_certificates.hpp"

namespace vexo::test::e2e::web_cloud {
namespace {

using Json = nlohmann::json;

constexpr const char* kEmail = "ada@example.com";
constexpr const char* kPassword = "correct horse 1!";
constexpr const char* kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kConnectionCode = "CONN-2468-ACEG";
constexpr const char* kConnectionToken = "ct-bea-0123456789";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ScriptedResponse json_reply(const Json& body) { return ScriptedResponse::text(200, body.dump(), "application/json"); }

// The cloud: sign-in, billing (the subscription is cancelled once asked to) and connection codes. A price and an
// invoice carry texts and addresses that try to run script in the page.
class FakeCloud {
 public:
  FakeCloud() : server_([this](const RecordedRequest& r) { return answer(r); }) {}
  std::string base_url() const { return server_.base_url(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }

  std::string body_of(const std::string& target) const {
    for (const auto& request : server_.requests()) {
      if (request.target == target) return request.body;
    }
    return "(no request to " + target + ")";
  }

 private:
  ScriptedResponse answer(const RecordedRequest& r) {
    if (r.target == "/oauth/token") {
      return json_reply({{"access_token", "at-ann"}, {"refresh_token", "rt-ann"}, {"expires_in", 3600}});
    }
    if (r.target == "/oauth/userinfo")
      return json_reply({{"sub", "o-1"}, {"email", "ann@example.com"}, {"name", "Ann"}});
    if (r.target == "/api/v1/billing/prices") {
      return json_reply({{"prices",
                          {{{"id", "price_pro"},
                            {"nickname", "Pro"},
                            {"unitAmount", 1200},
                            {"currency", "eur"},
                            {"interval", "month"}},
                           {{"id", "price_team"},
                            {"nickname", R"(<img src=x onerror="window.__pwned='price'">Team)"},
                            {"unitAmount", 4800},
                            {"currency", "eur"},
                            {"interval", "month"}}}}});
    }
    if (r.target == "/api/v1/billing/subscription") {
      return json_reply({{"subscription",
                          {{"id", "sub_1"},
                           {"status", cancelled_ ? "canceled" : "active"},
                           {"plan", "Pro"},
                           {"currentPeriodEnd", "2027-01-01"}}}});
    }
    if (r.target == "/api/v1/billing/create-checkout-session") {
      return json_reply({{"checkoutUrl", "https://pay.example/c/1"}, {"id", "cs_1"}});
    }
    if (r.target == "/api/v1/billing/customer-portal")
      return json_reply({{"portalUrl", "https://pay.example/portal/1"}});
    if (r.target == "/api/v1/billing/cancel-subscription") {
      cancelled_ = true;
      return json_reply({{"status", "canceled"}});
    }
    if (r.target == "/api/v1/owners/me/invoices") {
      return json_reply({{"invoices",
                          {{{"id", "in_1"},
                            {"number", "INV-1"},
                            {"amountPaid", 1200},
                            {"currency", "eur"},
                            {"status", "paid"},
                            {"hostedInvoiceUrl", "https://pay.example/invoice/1"}},
                           {{"id", "in_2"},
                            {"number", "INV-2"},
                            {"amountPaid", 1200},
                            {"currency", "eur"},
                            {"status", "paid"},
                            {"hostedInvoiceUrl", "javascript:window.__pwned='invoice'"}}}}});
    }
    if (r.target == "/api/v1/owners/me/payment-methods") {
      return json_reply({{"paymentMethods",
                          {{{"id", "pm_1"},
                            {"card", {{"brand", "visa"}, {"last4", "4242"}, {"expMonth", 12}, {"expYear", 2030}}}}}}});
    }
    if (r.target == "/api/v1/bots/connect/redeem") {
      if (Json::parse(r.body, nullptr, false).value("code", "") != kConnectionCode) {
        return ScriptedResponse::text(400, R"({"error":"unknown code"})", "application/json");
      }
      return json_reply({{"id", "bot-bea"},
                         {"name", "Desk"},
                         {"slug", "desk"},
                         {"purpose", "desktop"},
                         {"visibility", "private"},
                         {"connectionToken", kConnectionToken},
                         {"ownerEmail", "bea@example.com"},
                         {"ownerDisplayName", "Bea"}});
    }
    return ScriptedResponse::text(404, "not found");
  }

  std::atomic<bool> cancelled_ = false;
  FakeHttpServer server_;  // last: answers only once everything above exists
};

// A model service that reports the gateway's token allowance in its rate-limit headers, as the cloud's model
// gateway does: 60,000 of 100,000 session tokens and 750,000 of 1,000,000 weekly tokens remain.
ScriptedResponse model_reply(const RecordedRequest&) {
  auto reply = ScriptedResponse::event_stream(
      {completion_text_chunk("Hello through the gateway."), completion_finish_chunk("stop"), "data: [DONE]\n\n"});
  reply.headers.insert(reply.headers.end(), {{"x-ratelimit-session-limit-tokens", "100000"},
                                             {"x-ratelimit-session-remaining-tokens", "60000"},
                                             {"x-ratelimit-session-reset", "2026-12-18T05:00:00Z"},
                                             {"x-ratelimit-weekly-limit-tokens", "1000000"},
                                             {"x-ratelimit-weekly-remaining-tokens", "750000"},
                                             {"x-ratelimit-weekly-reset", "2026-12-21T00:00:00Z"}});
  return reply;
}

// The e-mail of every stored cloud account row.
std::vector<std::string> stored_cloud_emails(const std::filesystem::path& data_dir) {
  auto pool = db::open_database((data_dir / "data" / "vexo.db").string());
  if (!pool) return {"open_database: " + pool.error().message()};
  auto rows = db::queries::list_auth_profiles(*pool);
  if (!rows) return {"list_auth_profiles: " + rows.error().message()};
  std::vector<std::string> out;
  for (const auto& row : *rows) {
    if (row.provider != "corvanet") continue;
    const Json metadata = Json::parse(row.metadata.value_or("{}"), nullptr, false);
    out.push_back(metadata.is_object() ? metadata.value("email", "(none)") : "(unreadable)");
  }
  return out;
}

TEST(WebUiCloudTest, SignInBillingSiteDisconnectAndConnectWithACode) {
  if (!web_ui_built()) GTEST_SKIP() << "built without the web UI (VEXO_WEB_UI=OFF)";
  FakeCloud cloud;
  FakeHttpServer model(model_reply);
  const auto certificates = make_test_certificates({"127.0.0.1"});
  FakeGateway gateway(certificates);
  TempDir bin;
  const auto authority = bin.write("authority.pem", certificates.authority_pem);
  const auto opened_file = bin.path() / "opened";
  const auto script = bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened_file.string() + "\"\n");
  ::chmod(script.c_str(), 0755);
  const std::string path = platform::env::var("PATH").value_or("/usr/bin:/bin");
  RunningApp app(ProviderProfile{.api_key = "sk-cloud-page", .model = "deepseek-chat", .base_url = model.base_url()},
                 {"CORVANET_API_URL=" + cloud.base_url(), "CORVANET_COMMS_URL=" + gateway.url(),
                  "SSL_CERT_FILE=" + authority.string(), "PATH=" + bin.path().string() + ":" + path});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  ASSERT_EQ(finish_first_run(app, kEmail, kPassword), "");
  std::ofstream(app.data_dir() / "bot_id") << kBotId;

  const Json report = run_web_flow("cloud", app, {kEmail, kPassword, opened_file.string(), kConnectionCode});
  ASSERT_TRUE(report.value("ok", false)) << report.dump(2) << "\n" << app.output_tail();
  EXPECT_EQ(report["pageErrors"], Json::array()) << report.dump(2);
  EXPECT_TRUE(report["pwned"].is_null()) << report["pwned"];

  // The sign-in page, then what the page showed of the account, its usage and billing.
  EXPECT_NE(report["callbackPage"].get<std::string>().find("Connected! You can close this window."), std::string::npos);
  EXPECT_EQ(report["signInNotice"], "Signed in to the cloud as ann@example.com.");
  EXPECT_EQ(report["accountAfterSignIn"], "Ann (ann@example.com)");
  // The allowance the last model answer reported: 40 % of the session's tokens and 25 % of the week's used.
  EXPECT_EQ(report["usageMeters"], Json::array({"40", "25"}));
  ASSERT_EQ(report["usage"].size(), 2u) << report["usage"];
  EXPECT_NE(report["usage"][0].get<std::string>().find("(40%), renewed 2026-12-18T05:00:00Z"), std::string::npos)
      << report["usage"];
  EXPECT_NE(report["usage"][1].get<std::string>().find("(25%), renewed 2026-12-21T00:00:00Z"), std::string::npos)
      << report["usage"];
  EXPECT_EQ(report["prices"], Json::array({"Pro 12.00 EUR / month Subscribe to Pro",
                                           R"(<img src=x onerror="window.__pwned='price'">Team 48.00 EUR / month )"
                                           R"(Subscribe to <img src=x onerror="window.__pwned='price'">Team)"}));
  EXPECT_EQ(report["subscription"], "Pro · active · until 2027-01-01");
  EXPECT_EQ(report["subscriptionAfterCancel"], "Pro · canceled · until 2027-01-01");
  EXPECT_EQ(report["invoiceLinks"],
            (Json::array(
                {{{"href", "https://pay.example/invoice/1"}, {"target", "_blank"}, {"rel", "noopener noreferrer"}}})));
  EXPECT_EQ(report["paymentMethods"], Json::array({"visa, ending in 4242, expires 12/2030"}));
  EXPECT_EQ(report["checkoutNotice"], "The checkout for Pro opened in your browser.");

  // Disconnecting took the cloud account away, not the user's session.
  EXPECT_EQ(report["disconnectNotice"], "The cloud account was disconnected from this installation.");
  EXPECT_EQ(report["billingAfterDisconnect"], 0);
  EXPECT_EQ(report["pathAfterDisconnect"], "/cloud");
  EXPECT_EQ(report["accountAfterCode"], "Bea (bea@example.com)");
  EXPECT_TRUE(report["codeError"].get<std::string>().starts_with("redeem failed: ")) << report["codeError"];

  // What the system browser was asked to open: the sign-in page, checkout, portal and the site.
  std::vector<std::string> opened;
  std::istringstream lines(read_all(opened_file));
  for (std::string line; std::getline(lines, line);) opened.push_back(line);
  ASSERT_EQ(opened.size(), 4u) << read_all(opened_file);
  EXPECT_TRUE(opened[0].starts_with(cloud.base_url() + "/oauth/authorize?")) << opened[0];
  EXPECT_EQ(opened[1], "https://pay.example/c/1");
  EXPECT_EQ(opened[2], "https://pay.example/portal/1");
  EXPECT_EQ(opened[3], cloud.base_url());

  // What reached the cloud, and what is stored: the signed-in account is gone, the code's account remains.
  EXPECT_EQ(Json::parse(cloud.body_of("/api/v1/billing/create-checkout-session")), (Json{{"priceId", "price_pro"}}));
  EXPECT_EQ(Json::parse(cloud.body_of("/api/v1/billing/cancel-subscription")), (Json{{"subscriptionId", "sub_1"}}));
  EXPECT_EQ(Json::parse(cloud.body_of("/api/v1/bots/connect/redeem"), nullptr, false).value("code", ""),
            kConnectionCode);
  EXPECT_EQ(stored_cloud_emails(app.data_dir()), std::vector<std::string>{"bea@example.com"});
  // The code's token opened the newest gateway link, over TLS.
  ASSERT_GE(gateway.connections(), 1);
  ASSERT_TRUE(gateway.wait_for_frames(gateway.connections(), 1)) << app.output_tail();
  EXPECT_EQ(connect_token(gateway, gateway.connections()), kConnectionToken);
}

}  // namespace
}  // namespace vexo::test::e2e::web_cloud
