// Activating the cloud connection from what is stored, connecting with a code against a fake cloud, and the
// cloud profile store.
#include "server/codes/activate_cloud.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "auth/cloud_credentials.hpp"
#include "auth/credential.hpp"
#include "auth/sealed_secret.hpp"
#include "comm/comm_manager.hpp"
#include "common/log.hpp"
#include "config/data_dir.hpp"
#include "config/defaults.hpp"
#include "db/queries/provider_profiles.hpp"
#include "server/codes/cloud_profile.hpp"
#include "support/fake_comm_plugin.hpp"
#include "support/fake_http_server.hpp"
#include "support/migrated_db.hpp"

namespace vexo::server::codes {
namespace {

using test::FakeHttpServer;
using test::ScriptedResponse;

// A well-formed id of 36 characters, the length that a newly made bot id is also checked for
// below.
constexpr std::string_view kActivationBotId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Application state on a temporary database, with two fake plugins and a receiver on the hub.
// Member order matters: state needs the pool of db, and events needs state to exist so that the
// hub can be put into it.
struct ActivationState {
  test::MigratedDb db;  // also the data directory
  AppState state{config::Config::defaults(), db.pool()};
  std::shared_ptr<test::FakeCommPlugin> cloud = std::make_shared<test::FakeCommPlugin>(false, "corvanet");
  std::shared_ptr<test::FakeCommPlugin> loopback = std::make_shared<test::FakeCommPlugin>(true, "loopback");
  ClientHub::Receiver events;

  // The inner parentheses make this one argument with a comma operator: the hub is created and
  // stored first, then subscribed to. The receiver therefore exists before a test can cause an
  // event.
  ActivationState() : events((state.hub = std::make_shared<ClientHub>(), state.hub->subscribe())) {
    auth::credential::init_encryptor(auth::credential::Key{7, 7, 7});  // start-up fills it with the master key
    state.comms = std::make_shared<comm::CommManager>();
    state.comms->register_plugin(cloud);
    state.comms->register_plugin(loopback);
    // Fixed addresses that the activation test expects to find in the plugin's configuration.
    // Tests that redeem a code replace api_url with that of their fake server.
    state.config.corvanet.comms_url = "ws://127.0.0.1:9/ws";
    state.config.corvanet.api_url = "http://127.0.0.1:9";
  }
  // Opening the stream truncates the file, so a later call replaces the id. The temporary stream
  // closes at the end of the statement, so the text is on disk before the code under test reads
  // it.
  void bot_id(std::string_view text) const { std::ofstream(*config::data_dir() / "bot_id") << text; }
  // Writes the key into the row exactly as given, without sealing it. A failed ASSERT_TRUE leaves
  // only this helper, and the calling test goes on.
  void profile(std::string id, std::string key, std::optional<std::string> metadata = std::nullopt) const {
    ASSERT_TRUE(db::queries::create_auth_profile(db.pool(), id, id, "corvanet", key, std::nullopt, std::nullopt, 0,
                                                 "oauth", metadata));
  }
  // Empties the receiver, so a second call in the same test shows just the events sent since the
  // first. An entry is the type, a space and the payload as compact JSON.
  std::vector<std::string> event_types() {
    std::vector<std::string> out;
    while (auto event = events.try_next()) out.push_back((*event)->type + " " + (*event)->data.dump());
    return out;
  }
};

TEST(ActivateCloudTest, FailsBeforeTouchingThePluginsWithoutBotIdOrCredentials) {
  ActivationState cloud;
  // With both missing, the bot id is the one reported, which fixes the order of the two checks.
  EXPECT_EQ(activate_cloud(cloud.state).error().message(), "no bot_id");
  cloud.bot_id(kActivationBotId);
  EXPECT_EQ(activate_cloud(cloud.state).error().message(), "no Corvanet credentials");
  // Neither failure may select a plugin, connect it or send an event to the UI.
  EXPECT_EQ(cloud.state.comms->active(), nullptr);
  EXPECT_TRUE(cloud.cloud->connects().empty());
  EXPECT_TRUE(cloud.event_types().empty());
}

TEST(ActivateCloudTest, ConnectsTheCloudPluginWithTheStoredCredentialsAndTellsTheUi) {
  ActivationState cloud;
  // The newline is there on purpose: the configuration handed to the plugin must contain the id
  // without it.
  cloud.bot_id(std::string(kActivationBotId) + "\n");
  cloud.profile("p", "token-1");
  // Another plugin is made active first, so that the switch to the cloud plugin can be seen to
  // disconnect it exactly once.
  ASSERT_TRUE(cloud.state.comms->set_active("loopback").has_value());

  ASSERT_TRUE(activate_cloud(cloud.state).has_value());

  EXPECT_EQ(cloud.loopback->disconnects(), 1);
  EXPECT_EQ(cloud.state.comms->active(), cloud.cloud);
  ASSERT_EQ(cloud.cloud->connects().size(), 1u);
  // The whole configuration is compared, so an extra entry fails the test as much as a missing
  // one.
  const comm::CommConfig expected{{"gateway", "ws://127.0.0.1:9/ws"},
                                  {"api_server", "http://127.0.0.1:9"},
                                  {"bot_id", std::string(kActivationBotId)},
                                  {"token", "token-1"},
                                  {"data_dir", config::data_dir()->string()}};
  EXPECT_EQ(cloud.cloud->connects()[0], expected);
  EXPECT_EQ(cloud.event_types(), std::vector<std::string>{R"(settings_updated {"commEnabled":true})"});

  // Second activation with the same stored state, now with a plugin that refuses to connect. The
  // events of the first were drained above, so the empty list below speaks for this attempt alone.
  cloud.cloud->answer_connect(std::unexpected(comm::CommError::other("auth timeout")));
  EXPECT_EQ(activate_cloud(cloud.state).error().message(), "connect: auth timeout");
  EXPECT_EQ(cloud.state.comms->active(), cloud.cloud);  // stays active for the next attempt
  EXPECT_TRUE(cloud.event_types().empty());
}

TEST(ConnectWithCodeTest, RedeemsStoresAndActivates) {
  ActivationState cloud;
  FakeHttpServer fake([](const test::RecordedRequest&) {
    return ScriptedResponse::text(200,
                                  R"({"id":"owner-9","name":"n","slug":"s","purpose":"p","visibility":"v",)"
                                  R"("connectionToken":"conn-token","ownerEmail":"a@b.c","ownerDisplayName":"Ann"})",
                                  "application/json");
  });
  cloud.state.config.corvanet.api_url = fake.base_url();

  const auto bot = connect_with_code(cloud.state, "VEXO-AAAA-BBBB");

  ASSERT_TRUE(bot.has_value()) << bot.error().message();
  // No bot_id file was written in this test, so the id is made during the call. It must be the one
  // returned, the one stored and the one sent to the cloud.
  EXPECT_EQ(bot->size(), 36u);
  EXPECT_EQ(config::defaults::read_bot_id(), *bot);
  ASSERT_EQ(fake.requests().size(), 1u);
  EXPECT_EQ(fake.requests()[0].target, "/api/v1/bots/connect/redeem");
  // The body already carries the new bot id, so the id has to exist before the code is redeemed.
  EXPECT_EQ(fake.requests()[0].body,
            R"({"code":"VEXO-AAAA-BBBB","name":"vexo-rs","purpose":"desktop","botId":")" + *bot + R"("})");
  const auto profiles = auth::cloud_credentials::usable_profiles(cloud.db.pool());
  ASSERT_TRUE(profiles && profiles->size() == 1u);
  EXPECT_EQ(profiles->front().api_key, "conn-token");
  // instr finds the token as plain text in the column. Zero rows means it is not stored in the
  // clear, although the read above returned it whole.
  EXPECT_EQ(cloud.db.value("SELECT COUNT(*) FROM auth_profiles WHERE instr(api_key, 'conn-token') > 0"), "0");
  // The profile takes the owner's email as its name, not the display name or the bot's name from
  // the answer.
  EXPECT_EQ(profiles->front().name, "a@b.c");
  ASSERT_EQ(cloud.cloud->connects().size(), 1u);
  EXPECT_EQ(cloud.cloud->connects()[0].at("token"), "conn-token");
  EXPECT_EQ(cloud.cloud->connects()[0].at("bot_id"), *bot);
}

TEST(ConnectWithCodeTest, ARefusedCodeChangesNothingButTheBotId) {
  ActivationState cloud;
  FakeHttpServer fake([](const test::RecordedRequest&) { return ScriptedResponse::text(404, "unknown code"); });
  cloud.state.config.corvanet.api_url = fake.base_url();
  const auto bot = connect_with_code(cloud.state, "VEXO-AAAA-BBBB");
  ASSERT_FALSE(bot.has_value());
  // The message joins a prefix for the step, the HTTP status and the body of the answer, so the
  // cloud's own explanation reaches the user.
  EXPECT_EQ(bot.error().message(), "redeem failed: Corvanet returned 404 Not Found: unknown code");
  EXPECT_EQ(cloud.db.value("SELECT COUNT(*) FROM auth_profiles"), "0");
  EXPECT_EQ(cloud.state.comms->active(), nullptr);
  EXPECT_TRUE(cloud.event_types().empty());
}

TEST(StoreProfileTest, UpdatesTheFirstUsableProfileAndDeletesTheOthers) {
  ActivationState cloud;
  cloud.profile("a", "old-a");
  cloud.profile("b", "old-b");
  // Both rows have priority 0, so the test asks the query which comes first instead of assuming it
  // is "a". It must ask before the store, which deletes the other row.
  const auto first = db::queries::active_auth_profiles(cloud.db.pool(), "corvanet")->front().id;
  ASSERT_TRUE(
      store_profile(cloud.db.pool(), "https://api.example.test", "owner", "e@x.y", "E", "access", "refresh", false));
  const auto left = auth::cloud_credentials::usable_profiles(cloud.db.pool());
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().id, first);
  EXPECT_EQ(left->front().api_key, "access");
  EXPECT_EQ(left->front().base_url, "https://api.example.test");
  // Parsed before comparing, so the order of members in the stored text does not matter. The
  // provider flag is the string "true", not a JSON boolean.
  EXPECT_EQ(nlohmann::json::parse(*left->front().metadata), nlohmann::json({{"owner_id", "owner"},
                                                                            {"email", "e@x.y"},
                                                                            {"display_name", "E"},
                                                                            {"refresh_token", "refresh"},
                                                                            {"quorl_provider", "true"}}));
}

TEST(StoreProfileTest, AnOptOutOfTheGatewayProviderSurvivesASignIn) {
  struct Case {
    const char* name;
    std::optional<std::string> metadata;  // of the existing profile; none: no profile
    // Passed to the first store only; the second passes false. In "opted out, asked again" the
    // first call turns "false" into "true" and the second must leave it at "true".
    bool requested;
    std::string expected;
  };
  const Case cases[] = {
      {"new profile", std::nullopt, false, "true"},
      {"opted out", R"({"quorl_provider":"false"})", false, "false"},
      {"opted out, asked again", R"({"quorl_provider":"false"})", true, "true"},
      {"unreadable metadata", "not json", false, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ActivationState cloud;
    // Without metadata no row is created, so the first store below inserts a profile instead of
    // updating one.
    if (c.metadata) cloud.profile("p", "k", *c.metadata);
    ASSERT_TRUE(store_profile(cloud.db.pool(), "u", "o", "e", "d", "a", "", c.requested));
    // Stored twice: the flag written first must hold at the next sign-in.
    ASSERT_TRUE(store_profile(cloud.db.pool(), "u", "o", "e", "d", "a", "", false));
    const auto profiles = auth::cloud_credentials::usable_profiles(cloud.db.pool());
    ASSERT_EQ(profiles->size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(*profiles->front().metadata).at("quorl_provider"), c.expected);
  }
}

// The tokens of a sign-in are stored sealed (no byte of them in the row) and read back whole; a row an older
// version left in the clear is read as it is and rewritten sealed; a row sealed under another master key is
// left out (signing in again replaces it).
TEST(StoreProfileTest, TheTokensAreStoredSealedAndClearRowsAreSealedWhenRead) {
  ActivationState cloud;
  ASSERT_TRUE(store_profile(cloud.db.pool(), "u", "o", "e@x.y", "E", "access-secret-1", "refresh-secret-1", false));
  // Both tokens end in "secret-1", so one search over the joined columns covers them. In SQL a
  // NULL metadata would make the joined text NULL and hide the row, so this check relies on
  // metadata being present.
  EXPECT_EQ(cloud.db.value("SELECT COUNT(*) FROM auth_profiles WHERE instr(api_key || metadata, 'secret-1') > 0"), "0");
  auto stored = db::queries::active_auth_profiles(cloud.db.pool(), "corvanet");
  ASSERT_EQ(stored->size(), 1u);
  EXPECT_TRUE(auth::sealed_secret::is_sealed(stored->front().api_key));
  auto opened = auth::cloud_credentials::usable_profiles(cloud.db.pool());
  ASSERT_EQ(opened->size(), 1u);
  EXPECT_EQ(opened->front().api_key, "access-secret-1");
  EXPECT_EQ(nlohmann::json::parse(*opened->front().metadata).at("refresh_token"), "refresh-secret-1");
  EXPECT_EQ(nlohmann::json::parse(*opened->front().metadata).at("email"), "e@x.y");

  // A second state with a database of its own, so the profile sealed above cannot take part in
  // this read.
  ActivationState older;
  older.profile("clear", "clear-token-2", R"({"email":"a@b.c","refresh_token":"clear-refresh-2"})");
  // This read is what seals the row, so the search of the raw columns has to come after it. The
  // second read then shows that the sealed form opens to the same token.
  auto read = auth::cloud_credentials::usable_profiles(older.db.pool());
  ASSERT_EQ(read->size(), 1u);
  EXPECT_EQ(read->front().api_key, "clear-token-2");
  EXPECT_EQ(nlohmann::json::parse(*read->front().metadata).at("refresh_token"), "clear-refresh-2");
  EXPECT_EQ(older.db.value("SELECT COUNT(*) FROM auth_profiles WHERE instr(api_key || metadata, '-2') > 0"), "0");
  EXPECT_EQ(auth::cloud_credentials::usable_profiles(older.db.pool())->front().api_key, "clear-token-2");

  ActivationState foreign;
  // The prefix marks the key as sealed, but the rest does not open under this process's key. The
  // read still succeeds and gives an empty list, so one such row does not fail the whole lookup.
  foreign.profile("other-key", std::string(auth::sealed_secret::kPrefix) + "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
  EXPECT_TRUE(auth::cloud_credentials::usable_profiles(foreign.db.pool())->empty());
}

TEST(WebBaseUrlTest, DropsTheApiLabelAndTrailingSlashes) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://api.example.test", "https://example.test"},
      {"https://api.example.test/", "https://example.test"},
      {"https://api.example.test:8443/base/", "https://example.test:8443/base"},
      {"http://127.0.0.1:8888", "http://127.0.0.1:8888"},
      {"https://apis.example.test", "https://apis.example.test"},
      {"not a url", "not a url"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(web_base_url(given), expected) << given;
}

}  // namespace
}  // namespace vexo::server::codes
