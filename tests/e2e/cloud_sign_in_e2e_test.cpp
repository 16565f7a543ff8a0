// The cloud sign-in and a billing call through the running application, against a fake cloud and a stand-in
// xdg-open that records what the application asks the desktop to open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/digest.hpp"
#include "db/pool.hpp"
#include "db/queries/provider_profiles.hpp"
#include "e2e/gateway_connect.hpp"
#include "e2e/running_app.hpp"
#include "platform/env.hpp"
#include "support/fake_gateway.hpp"
#include "support/fake_http_server.hpp"

namespace vexo::test::e2e {
namespace {

using Json = nlohmann::json;

// Binary mode keeps the recorded bytes as they are. A file that was never created gives an empty
// string, so a comparison with expected text fails instead of throwing.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

ScriptedResponse json_reply(std::string body) {
  return ScriptedResponse::text(200, std::move(body), "application/json");
}

TEST(CloudSignInE2e, ABrowserSignInStoresTheAccountAndBillingPagesOpenInTheBrowser) {
  // Targets are matched whole, so a path with an added query or a different spelling gets the 404.
  // The server also records what it receives, and the checks further down index that record by
  // arrival order: token exchange, user info, then checkout.
  FakeHttpServer cloud([](const RecordedRequest& r) {
    if (r.target == "/oauth/token") {
      return json_reply(R"({"access_token":"at-e2e","refresh_token":"rt-e2e","expires_in":3600})");
    }
    if (r.target == "/oauth/userinfo") return json_reply(R"({"sub":"o-1","email":"ann@example.com","name":"Ann"})");
    if (r.target == "/api/v1/billing/create-checkout-session") {
      return json_reply(R"({"checkoutUrl":"https://pay.example/c/1","id":"cs_1"})");
    }
    return ScriptedResponse::text(404, "not found");
  });
  // Declared before the application, so the directory holding the script is removed only after the
  // application has been torn down.
  TempDir bin;
  const auto opened_file = bin.path() / "opened";
  // The script appends its first argument and a newline, so two opened pages leave two lines in
  // the order they were opened. Overwriting instead of appending would lose the first one.
  const auto script = bin.write("xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened_file.string() + "\"\n");
  ::chmod(script.c_str(), 0755);
  const std::string path = platform::env::var("PATH").value_or("/usr/bin:/bin");
  RunningApp app(std::nullopt, {"CORVANET_API_URL=" + cloud.base_url(), "CORVANET_COMMS_URL=ws://127.0.0.1:9/ws",
                                "PATH=" + bin.path().string() + ":" + path});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const std::string token = app.access_token("user-cloud");
  std::ofstream(app.data_dir() / "bot_id") << "0f8fad5b-d9cb-469f-a165-70867728950e";

  const auto started = app.api_get("/corvanet/oauth/start?quorl=true", token);
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ(started->head.status, 200) << started->body;
  const Json start = Json::parse(started->body);
  // The state ties the steps together: the status polls and the browser's callback both have to
  // carry the value handed out here.
  const std::string state = start["state"];
  const std::string authorize = start["authorizeUrl"];
  // Only the beginning is compared here, because the redirect holds the port of this run and the
  // code challenge cannot be checked until the verifier reaches the cloud. The colon and slashes
  // of the redirect are percent-encoded, since it is itself a query value.
  EXPECT_TRUE(authorize.starts_with(cloud.base_url() +
                                    "/oauth/authorize?response_type=code&client_id=cvn_vexo_desktop"
                                    "&redirect_uri=http%3A%2F%2Flocalhost%3A" +
                                    std::to_string(app.port())))
      << authorize;
  EXPECT_EQ(Json::parse(app.api_get("/corvanet/oauth/status?state=" + state, token)->body)["status"], "pending");

  // The browser comes back without any local credential.
  const auto page = app.request("GET", "/auth/corvanet/callback?state=" + state + "&code=code-1");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->head.status, 200);
  EXPECT_NE(page->body.find("Connected! You can close this window."), std::string::npos) << page->body;
  // The callback must have caused exactly two calls by the time its page is returned. Stopping
  // here on another count also protects the indexing below.
  ASSERT_EQ(cloud.requests().size(), 2u);
  const Json exchange = Json::parse(cloud.requests()[0].body);
  // The application sent the challenge in the authorize address and reveals the verifier only in
  // the token exchange. Hashing the verifier with SHA-256 and encoding it as URL-safe base64 must
  // reproduce that challenge, which shows that both halves come from the same sign-in.
  const auto digest = common::digest::sha256(exchange["code_verifier"].get<std::string>());
  const std::string challenge =
      common::base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  // The ampersands on both sides make the whole parameter value match, so a challenge with extra
  // characters would fail.
  EXPECT_NE(authorize.find("&code_challenge=" + challenge + "&"), std::string::npos);

  // This read uses up the result. Another status poll placed before it would receive the account,
  // and this comparison would then see the expired answer.
  EXPECT_EQ(app.api_get("/corvanet/oauth/status?state=" + state, token)->body,
            R"({"status":"complete","email":"ann@example.com","displayName":"Ann"})");
  // The same state asked a second time is no longer known as complete, so a finished sign-in is
  // reported once.
  EXPECT_EQ(Json::parse(app.api_get("/corvanet/oauth/status?state=" + state, token)->body)["status"], "expired");
  const Json account = Json::parse(app.api_get("/corvanet/account", token)->body);
  EXPECT_EQ(account["connected"], true) << account;
  // The start request carried quorl=true, and the choice has to survive the trip through the
  // browser into the stored account.
  EXPECT_EQ(account["quorlProvider"], true);
  EXPECT_EQ(account["email"], "ann@example.com");

  // Billing goes out with the token the sign-in stored; the page the cloud names opens in the browser.
  const auto checkout = app.api_call("POST", "/corvanet/billing/checkout", token, R"({"priceId":"price_pro"})");
  ASSERT_TRUE(checkout.has_value());
  EXPECT_EQ(checkout->body, R"({"checkoutUrl":"https://pay.example/c/1","id":"cs_1"})");
  // Billing adds a single call to the two of the sign-in. An additional profile lookup or token
  // refresh would make the count 4 and stop the test before index 2 is read.
  ASSERT_EQ(cloud.requests().size(), 3u);
  EXPECT_EQ(cloud.requests()[2].header("Authorization"), "Bearer at-e2e");
  EXPECT_EQ(cloud.requests()[2].body, R"({"priceId":"price_pro"})");
  // Full equality checks the order and also that no further page was opened: first the authorize
  // address, then the checkout page.
  EXPECT_EQ(read_all(opened_file), authorize + "\nhttps://pay.example/c/1\n");
}

// Every text of the cloud rows of auth_profiles, as stored.
std::string stored_cloud_rows(const std::filesystem::path& data_dir) {
  // Failures come back as text rather than as an empty string. Such text lacks the account's
  // email, so the caller's check for the email fails and prints the reason.
  auto pool = db::open_database((data_dir / "data" / "vexo.db").string());
  if (!pool) return "open_database: " + pool.error().message();
  auto rows = db::queries::list_auth_profiles(*pool);
  if (!rows) return "list_auth_profiles: " + rows.error().message();
  std::string out;
  for (const auto& row : *rows) {
    if (row.provider == "corvanet")
      out += row.id + " " + row.name + " " + row.api_key + " " + row.metadata.value_or("") + "\n";
  }
  return out;
}

// A cloud sign-in stores its tokens sealed: neither token appears in the stored row, yet after a restart the link
// opens with the access token.
TEST(CloudSignInE2e, TheSignInTokensAreStoredSealedAndTheLinkConnectsAfterARestart) {
  // Long, distinctive values, so that finding one in a row, an answer or the log cannot be a
  // coincidence.
  constexpr std::string_view kAccess = "at-sealed-e2e-0123456789";
  constexpr std::string_view kRefresh = "rt-sealed-e2e-9876543210";
  FakeHttpServer cloud([&](const RecordedRequest& r) {
    if (r.target == "/oauth/token") {
      return json_reply(Json{{"access_token", kAccess}, {"refresh_token", kRefresh}, {"expires_in", 3600}}.dump());
    }
    if (r.target == "/oauth/userinfo") return json_reply(R"({"sub":"o-1","email":"ann@example.com","name":"Ann"})");
    return ScriptedResponse::text(404, "not found");
  });
  // Created before the application because its address goes into the environment at start, and
  // destroyed after it for the same reason of declaration order.
  FakeGateway gateway;
  TempDir bin;
  // This test does not look at opened pages; the script only keeps a real browser from starting.
  const auto script = bin.write("xdg-open", "#!/bin/sh\nexit 0\n");
  ::chmod(script.c_str(), 0755);
  const std::string path = platform::env::var("PATH").value_or("/usr/bin:/bin");
  RunningApp app(std::nullopt, {"CORVANET_API_URL=" + cloud.base_url(), "CORVANET_COMMS_URL=" + gateway.url(),
                                "PATH=" + bin.path().string() + ":" + path});
  ASSERT_TRUE(app.ok()) << app.error() << "\n" << app.output_tail();
  const std::string token = app.access_token("user-cloud");
  std::ofstream(app.data_dir() / "bot_id") << "0f8fad5b-d9cb-469f-a165-70867728950e";

  const auto started = app.api_get("/corvanet/oauth/start", token);
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ(started->head.status, 200) << started->body;
  const std::string state = Json::parse(started->body)["state"];
  const auto page = app.request("GET", "/auth/corvanet/callback?state=" + state + "&code=code-1");
  ASSERT_TRUE(page.has_value());
  ASSERT_EQ(page->head.status, 200) << page->body;
  ASSERT_EQ(Json::parse(app.api_get("/corvanet/account", token)->body)["connected"], true);

  const std::string stored = stored_cloud_rows(app.data_dir());
  // The email must be found first. Without it, the two searches for tokens would also succeed on
  // an empty result or an error text.
  EXPECT_NE(stored.find("ann@example.com"), std::string::npos) << stored;
  EXPECT_EQ(stored.find(kAccess), std::string::npos) << stored;
  EXPECT_EQ(stored.find(kRefresh), std::string::npos) << stored;
  // Nor do they reach an answer or the log.
  EXPECT_EQ(app.api_get("/corvanet/account", token)->body.find(kAccess), std::string::npos);
  EXPECT_EQ(app.api_get("/providers", token)->body.find(kAccess), std::string::npos);

  // After the restart the access token has to come from the stored row, so a match below shows
  // that the sealed value can be opened again.
  ASSERT_TRUE(app.restart()) << app.error() << app.output_tail();
  ASSERT_TRUE(gateway.wait_until([](const std::vector<GatewayReceived>&, int connections) { return connections >= 1; },
                                 std::chrono::seconds(60)))
      << app.output_tail();
  // The connection count also serves as the number of the newest connection, which is the one
  // examined. Its first frame must have arrived before the token can be read from it.
  const int newest = gateway.connections();
  ASSERT_TRUE(gateway.wait_for_frames(newest, 1)) << app.output_tail();
  EXPECT_EQ(connect_token(gateway, newest), kAccess);
  // The log is searched last, after the token has been unsealed and presented to the gateway.
  EXPECT_EQ(app.output().find(kAccess), std::string::npos);
  EXPECT_EQ(app.output().find(kRefresh), std::string::npos);
}

}  // namespace
}  // namespace vexo::test::e2e
