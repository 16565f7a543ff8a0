// The cloud account routes over a real database, with a fake comms plugin and a fake cloud for the code.
#include "server/handlers/corvanet/account.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "auth/credential.hpp"
#include "comm/comm_manager.hpp"
#include "config/data_dir.hpp"
#include "db/queries/provider_profiles.hpp"
#include "support/fake_comm_plugin.hpp"
#include "support/fake_http_server.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server::handlers::corvanet {
namespace {

constexpr std::string_view kBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The database comes first because members are initialized in declaration order and the state
// takes its pool. The temporary data directory comes with it too, so files such as bot_id can be
// written once a Routes exists.
struct Routes {
  test::MigratedDb db;
  AppState state{config::Config::defaults(), db.pool()};
  std::shared_ptr<test::FakeCommPlugin> cloud = std::make_shared<test::FakeCommPlugin>(true, "corvanet");

  Routes() {
    auth::credential::init_encryptor(auth::credential::Key{9, 9, 9});  // start-up fills it with the master key
    state.comms = std::make_shared<comm::CommManager>();
    state.comms->register_plugin(cloud);
    state.config.corvanet.api_url = "https://api.example.test";
  }
  // Stores one cloud profile; with active 0 the row is inserted first and then switched off by a
  // second statement. A failed ASSERT here leaves just this helper, and the calling test goes on.
  void profile(std::string id, std::optional<std::string> metadata, std::int64_t active = 1) const {
    ASSERT_TRUE(db::queries::create_auth_profile(db.pool(), id, "a@b.c", "corvanet", "key", std::nullopt, std::nullopt,
                                                 0, "oauth", metadata));
    if (active == 0) db.exec("UPDATE auth_profiles SET is_active = 0 WHERE id = ?", id);
  }
};

TEST(CorvanetRoutesTest, StatusAndAccountWithoutAProfile) {
  Routes routes;
  EXPECT_EQ(
      status(routes.state),
      nlohmann::json(
          {{"apiServer", "https://api.example.test"}, {"authenticated", false}, {"botId", ""}, {"connected", false}}));
  // Compared as text, which pins the member order and shows that the profile members are left out,
  // not sent as null. The status above is compared as a value, where order does not matter.
  EXPECT_EQ(account(routes.state).dump(), R"({"connected":false,"quorlProvider":false})");
}

TEST(CorvanetRoutesTest, AccountReadsTheFirstUsableProfile) {
  struct Case {
    const char* name;
    std::optional<std::string> metadata;
    std::string expected;
  };
  // Metadata is optional detail: text that is not JSON still leaves the profile connected, with
  // its id alone. The flag has to be the exact lower-case string, so "TRUE" reads as false.
  const Case cases[] = {
      {"full", R"({"owner_id":"o","email":"e@x","display_name":"E","quorl_provider":"true"})",
       R"({"connected":true,"quorlProvider":true,"profileId":"p","ownerId":"o","email":"e@x","displayName":"E"})"},
      {"not json", "nope", R"({"connected":true,"quorlProvider":false,"profileId":"p"})"},
      {"TRUE is not true", R"({"quorl_provider":"TRUE"})",
       R"({"connected":true,"quorlProvider":false,"profileId":"p"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Routes routes;
    routes.profile("p", c.metadata);
    EXPECT_EQ(account(routes.state).dump(), c.expected);
  }
}

TEST(CorvanetRoutesTest, StatusNamesTheBotAndTheLiveLink) {
  Routes routes;
  routes.profile("p", std::nullopt);
  // The file ends in a newline and the expected id does not, so the reader has to trim it.
  std::ofstream(*config::data_dir() / "bot_id") << kBotId << "\n";
  // Registering the plugin is not enough: the first test registers it as well and still gets
  // connected false.
  ASSERT_TRUE(routes.state.comms->set_active("corvanet").has_value());
  const auto answer = status(routes.state);
  EXPECT_EQ(answer["authenticated"], true);
  EXPECT_EQ(answer["botId"], kBotId);
  EXPECT_EQ(answer["connected"], true);
}

TEST(CorvanetRoutesTest, DisconnectRemovesEveryCloudRowAndTheLink) {
  Routes routes;
  routes.profile("on", std::nullopt);
  // A switched-off row has to go too, although it could not be used for a cloud call. The openai
  // row below is the control: of three rows, one must remain.
  routes.profile("off", std::nullopt, 0);
  ASSERT_TRUE(db::queries::create_auth_profile(routes.db.pool(), "other", "o", "openai", "k", std::nullopt,
                                               std::nullopt, 0, "api_key", std::nullopt));
  EXPECT_EQ(disconnect_account(routes.state), nlohmann::json({{"message", "Disconnected from Corvanet"}}));
  EXPECT_EQ(routes.db.value("SELECT COUNT(*) FROM auth_profiles WHERE provider = 'corvanet'"), "0");
  EXPECT_EQ(routes.db.value("SELECT COUNT(*) FROM auth_profiles"), "1");
  // Two cloud rows were deleted but the link is dropped once, so the disconnect belongs to the
  // request and not to the row.
  EXPECT_EQ(routes.cloud->disconnects(), 1);
}

TEST(CorvanetRoutesTest, ConnectRedeemsTheCodeAndAnswersTheBotId) {
  Routes routes;
  test::FakeHttpServer fake([](const test::RecordedRequest&) {
    return test::ScriptedResponse::text(200,
                                        R"({"id":"o","name":"n","slug":"s","purpose":"p","visibility":"v",)"
                                        R"("connectionToken":"t","ownerEmail":"a@b.c","ownerDisplayName":"A"})",
                                        "application/json");
  });
  // The address is read when a call is made, so changing the config is enough to move the same
  // state to another cloud, as the refusal below does again.
  routes.state.config.corvanet.api_url = fake.base_url();
  const auto answer = connect(routes.state, "VEXO-AAAA-BBBB");
  ASSERT_TRUE(answer.has_value()) << answer.error().message();
  EXPECT_EQ((*answer)["connected"], true);
  // 36 characters is the length of a UUID in text form. The cloud's own id in the reply is "o", so
  // the bot id answered here is not taken from it.
  EXPECT_EQ((*answer)["botId"].get<std::string>().size(), 36u);
  ASSERT_EQ(routes.cloud->connects().size(), 1u);

  test::FakeHttpServer refusing([](const test::RecordedRequest&) { return test::ScriptedResponse::text(401, "no"); });
  routes.state.config.corvanet.api_url = refusing.base_url();
  const auto refused = connect(routes.state, "VEXO-AAAA-BBBB");
  ASSERT_FALSE(refused.has_value());
  // The message is built from the step that failed, the cloud's status and its body, here "no".
  EXPECT_EQ(refused.error().message(), "redeem failed: Corvanet returned 401 Unauthorized: no");
}

}  // namespace
}  // namespace vexo::server::handlers::corvanet
