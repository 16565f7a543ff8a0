// The cascade's redeemer on the cloud REST client, against a fake cloud.
#include <gtest/gtest.h>

#include <fstream>

#include "db/queries/provider_profiles.hpp"
#include "server/app_state.hpp"
#include "server/deps/redeemer.hpp"
#include "support/fake_http_server.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server::deps {
namespace {

// The redeemer is built before a bot id or connection exists and the same object connects later,
// so both must be looked up at connect time, the bot id first.
TEST(CloudRedeemerTest, RedeemsThroughTheStoredConnection) {
  test::MigratedDb db;  // also the data directory
  test::FakeHttpServer cloud;
  AppState state{config::Config::defaults(), db.pool()};
  state.config.corvanet.api_url = cloud.base_url();
  auto redeemer = cloud_redeemer(state);

  EXPECT_EQ(redeemer->connect().error(), "no bot_id configured");
  // The temporary stream closes at the end of this statement, so the id is on disk before the next
  // connect.
  std::ofstream(db.dir() / "bot_id") << "0f8fad5b-d9cb-469f-a165-70867728950e";
  EXPECT_EQ(redeemer->connect().error(), "not connected to Corvanet");
  ASSERT_TRUE(db::queries::create_auth_profile(db.pool(), "c", "c", "corvanet", "tok", std::nullopt, std::nullopt, 0,
                                               "token", std::nullopt));
  EXPECT_TRUE(redeemer->connect());

  // A payment demand arrives with status 200 and is returned as an answer, not as an error, so a
  // caller has to look at its status field.
  cloud.enqueue(test::ScriptedResponse::text(
      200,
      R"({"status":"payment_required","artifact":{"id":"wf-1","name":"W","type":"workflow","code":"WORK-1"},)"
      R"("checkoutUrl":"https://pay/x"})",
      "application/json"));
  auto answer = redeemer->redeem("WORK-1");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->status, "payment_required");
  EXPECT_EQ(answer->artifact_id, "wf-1");
  EXPECT_EQ(answer->checkout_url, "https://pay/x");
  // Exactly one request shows that the three connect calls above sent nothing to the cloud.
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].target, "/api/v1/codes/redeem");
  EXPECT_EQ(cloud.requests()[0].header("Authorization"), "Bearer tok");

  cloud.enqueue(test::ScriptedResponse::text(404, "no such code"));
  // The error joins the status, its reason phrase and the response body.
  EXPECT_EQ(redeemer->redeem("WORK-2").error(), "Corvanet returned 404 Not Found: no such code");
}

}  // namespace
}  // namespace vexo::server::deps
