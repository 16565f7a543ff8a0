// The cloud client built from the stored state, and the agent registration in the bot's first loop, against a
// fake cloud.
#include "server/codes/cloud_client.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "db/queries/provider_profiles.hpp"
#include "server/codes/agent_registration.hpp"
#include "support/fake_http_server.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server::codes {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Application state on a temporary database without a bot id or a profile, so a test adds just the
// parts it needs.
struct CloudState {
  test::MigratedDb db;  // also the data directory
  AppState state{config::Config::defaults(), db.pool()};

  // Replaces the whole file on each call, which lets one test go through several ids in turn.
  void bot_id(std::string_view text) const { std::ofstream(*config::data_dir() / "bot_id") << text; }
  void profile(std::string id, std::string key, std::string auth_type, std::int64_t priority = 0) const {
    ASSERT_TRUE(db::queries::create_auth_profile(db.pool(), id, id, "corvanet", key, std::nullopt, std::nullopt,
                                                 priority, auth_type, std::nullopt));
  }
  // Folds both outcomes into one string so they can be compared alike: the error's message, or
  // "token:" and the chosen profile's key when a client was built.
  std::string failure() const {
    auto client = cloud_client(state);
    return client ? "token:" + client->token() : client.error().message();
  }
};

TEST(CloudClientTest, TheBotIdComesFirstThenTheBestProfile) {
  CloudState cloud;
  EXPECT_EQ(cloud.failure(), "no bot_id configured");
  // A usable profile does not change the answer, because the bot id is checked first.
  cloud.profile("t", "token-key", "token", 5);
  EXPECT_EQ(cloud.failure(), "no bot_id configured");
  cloud.bot_id(std::string(kBotId).substr(1));  // 35 bytes
  EXPECT_EQ(cloud.failure(), "no bot_id configured");
  // The length alone is not enough. The id becomes part of request paths such as
  // /api/v1/bots/<id>/loops, so text with slashes and dots must be refused as if no id were
  // stored.
  cloud.bot_id("../../../../../../../../../etc/passwd");  // 36 bytes, not an id
  EXPECT_EQ(cloud.failure(), "no bot_id configured");
  cloud.bot_id(std::string(kBotId) + "\n");
  EXPECT_EQ(cloud.failure(), "token:token-key");
  // The oauth profile with priority 0 is now picked over the token profile with priority 5, which
  // stays in the table.
  cloud.profile("o", "oauth-key", "oauth", 0);
  EXPECT_EQ(cloud.failure(), "token:oauth-key");
  // Rows that are not active do not count, so this leaves a valid bot id with no profile to
  // connect with.
  cloud.db.exec("UPDATE auth_profiles SET is_active = 0");
  EXPECT_EQ(cloud.failure(), "not connected to Corvanet");
}

TEST(CloudClientTest, TheClientUsesTheConfiguredApiUrl) {
  CloudState cloud;
  cloud.bot_id(kBotId);
  cloud.profile("p", "key", "token");
  // Set before the client is built, since the client takes its address from the state it is given.
  cloud.state.config.corvanet.api_url = "http://127.0.0.1:9";
  auto client = cloud_client(cloud.state);
  ASSERT_TRUE(client);
  EXPECT_EQ(client->api_server(), "http://127.0.0.1:9");
  EXPECT_EQ(client->bot_id(), kBotId);
}

TEST(AgentRegistrationTest, RegistersInTheFirstLoopOnly) {
  struct Case {
    std::string name;
    std::string loops_answer;
    int loops_status;
    std::string expected;  // "" for success
    std::size_t requests;
  };
  // Success costs two requests, the listing and one registration, even with three loops. An empty
  // or refused listing stops after the first request.
  const Case cases[] = {
      {"three loops",
       R"({"loops":[{"loopId":"l1","loopName":"A"},{"loopId":"l2","loopName":"B"},)"
       R"({"loopId":"l3","loopName":"C"}]})",
       200, "", 2},
      {"no loop", R"({"loops":[]})", 200, "bot not in any loop", 1},
      {"listing refused", "down", 503, "list loops: Corvanet returned 503 Service Unavailable: down", 1},
  };
  for (const auto& c : cases) {
    CloudState cloud;
    cloud.bot_id(kBotId);
    cloud.profile("p", "key", "token");
    FakeHttpServer fake([&](const test::RecordedRequest& r) {
      // The method tells the two requests apart: the listing is a GET, and anything else is
      // answered as a registration.
      if (r.method == "GET") return ScriptedResponse::text(c.loops_status, c.loops_answer, "application/json");
      return ScriptedResponse::text(201, "{}", "application/json");
    });
    cloud.state.config.corvanet.api_url = fake.base_url();
    common::log::Capture capture;
    auto done = register_agent_in_loops(cloud.state, "Sales Desk", "sales-desk");
    EXPECT_EQ(done ? "" : done.error().message(), c.expected) << c.name;
    const auto sent = fake.requests();
    // Stops the test on a wrong count, so the indexing of sent below stays in range.
    ASSERT_EQ(sent.size(), c.requests) << c.name;
    EXPECT_EQ(sent[0].target, "/api/v1/bots/" + std::string(kBotId) + "/loops") << c.name;
    if (c.requests == 2) {
      EXPECT_EQ(sent[1].target, "/api/v1/loops/l1/agents");
      EXPECT_EQ(sent[1].body, R"({"botId":")" + std::string(kBotId) + R"(","name":"Sales Desk","slug":"sales-desk"})");
      EXPECT_TRUE(capture.contains(common::log::Level::Info, "registered agent in loop"));
    }
  }
}

TEST(AgentRegistrationTest, AnEmptyAnswerToTheRegistrationFails) {
  CloudState cloud;
  cloud.bot_id(kBotId);
  cloud.profile("p", "key", "token");
  FakeHttpServer fake([](const test::RecordedRequest& r) {
    if (r.method == "GET") return ScriptedResponse::text(200, R"({"loops":[{"loopId":"l","loopName":"L"}]})");
    // The status is a success but the body is empty. The answer must still be JSON: the "{}" in
    // the test above is accepted, and this is reported as a decoding error.
    return ScriptedResponse::text(200, "");
  });
  cloud.state.config.corvanet.api_url = fake.base_url();
  auto done = register_agent_in_loops(cloud.state, "R", "r");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "register agent: decode response: error decoding response body");
}

}  // namespace
}  // namespace vexo::server::codes
