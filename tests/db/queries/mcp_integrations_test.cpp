/*
 * Checks the queries on MCP integrations and their credentials over three rows that the fixture
 * inserts before each test. A test calls the query it is about and reads the row back through the
 * fixture's get, which turns a failed or empty lookup into a test failure; raw SQL batches set up
 * or reset the state. The rows start with timestamps of 100, far below the real clock, so a fresh
 * stamp shows as anything above 100.
 */
#include "db/queries/mcp_integrations.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

class McpIntegrationsTest : public ::testing::Test {
 protected:
  // An empty string from batch means that the SQL ran. The ids A and a differ only in case, so a
  // lookup that ignored case could return the wrong row.
  void SetUp() override {
    ASSERT_TRUE(db_.ok());
    ASSERT_EQ(db_.batch("INSERT INTO mcp_integrations (id, name, server_type, server_url, auth_type, metadata, "
                        "created_at, updated_at) VALUES "
                        "('b', 'beta', 'custom', 'https://b.example', 'none', '{\"k\":1}', 100, 100), "
                        "('A', 'Alpha', 'notion', NULL, 'oauth', NULL, 100, 100), "
                        "('a', 'alpha', 'github', NULL, 'api_key', NULL, 100, 100)"),
              "");
  }

  // The ASSERT macros need a function that returns void, so the failure is recorded with
  // ADD_FAILURE and an empty integration goes back. The test therefore carries on after a missing
  // row, and later comparisons may fail too.
  McpIntegration get(std::string_view id) {
    auto found = get_mcp_integration(db_.pool(), id);
    if (!found || !found->has_value()) {
      ADD_FAILURE() << "no integration " << id;
      return {};
    }
    return **found;
  }

  test::MigratedDb db_;
};

TEST_F(McpIntegrationsTest, ListsByNameInByteOrderAndMapsNullsAsAbsent) {
  // The fixture's insert leaves these three columns to their defaults, so NULL has to be written
  // explicitly.
  ASSERT_EQ(db_.batch("UPDATE mcp_integrations SET is_enabled = NULL, connection_status = NULL, tool_count = NULL "
                      "WHERE id = 'a'"),
            "");
  const auto list = list_mcp_integrations(db_.pool());
  ASSERT_TRUE(list) << list.error().message();
  std::vector<std::string> names;
  for (const auto& i : *list) names.push_back(i.name);
  // In byte order A (65) comes before a (97), and a before b.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha", "beta"}));

  // The insert gave no is_enabled, connection_status or tool_count, so the 1, "disconnected" and 0
  // expected here are the defaults of the table.
  const McpIntegration beta{
      "b", "beta", "custom", "https://b.example", "none", 1, "disconnected", std::nullopt, std::nullopt, "{\"k\":1}",
      100, 100,    0};
  EXPECT_EQ(get("b"), beta);
  const auto bare = get("a");
  EXPECT_EQ(bare.is_enabled, std::nullopt);
  EXPECT_EQ(bare.connection_status, std::nullopt);
  EXPECT_EQ(bare.tool_count, std::nullopt);
  EXPECT_FALSE(get_mcp_integration(db_.pool(), "zzz")->has_value());
}

// A field left as nullopt keeps its column, and an update without any field leaves even updated_at
// alone. A false for is_enabled is a given value and must not be taken for an absent one.
TEST_F(McpIntegrationsTest, UpdateChangesOnlyTheGivenColumns) {
  const McpIntegration before = get("b");
  struct Case {
    const char* name;
    McpIntegrationUpdate update;
    McpIntegration expected;
  };
  McpIntegration disabled = before;
  disabled.is_enabled = 0;
  McpIntegration renamed = before;
  renamed.name = "gamma";
  renamed.server_url = "https://g.example";
  renamed.auth_type = "oauth";
  renamed.metadata = "{}";
  const Case cases[] = {
      {"nothing", {}, before},
      {"only is_enabled false", {std::nullopt, std::nullopt, std::nullopt, false, std::nullopt}, disabled},
      {"all but is_enabled", {"gamma", "https://g.example", "oauth", std::nullopt, "{}"}, renamed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Puts the row back to its starting values, since all cases share one database.
    ASSERT_EQ(db_.batch("UPDATE mcp_integrations SET name = 'beta', server_url = 'https://b.example', "
                        "auth_type = 'none', is_enabled = 1, metadata = '{\"k\":1}', updated_at = 100 WHERE id = 'b'"),
              "");
    ASSERT_TRUE(update_mcp_integration(db_.pool(), "b", c.update));
    auto after = get("b");
    // Each case that changes something gives a name or is_enabled, so these two fields are enough
    // to tell.
    const bool changed = c.update.name || c.update.is_enabled;
    EXPECT_EQ(after.updated_at > 100, changed);
    // The stamp was checked above and differs from run to run, so it is levelled before the whole
    // rows are compared.
    after.updated_at = before.updated_at;
    EXPECT_EQ(after, c.expected);
  }
  // An id without a row is not an error.
  EXPECT_TRUE(update_mcp_integration(db_.pool(), "nobody", {"x", std::nullopt, std::nullopt, true, std::nullopt}));
}

TEST_F(McpIntegrationsTest, UpdateStopsAtTheFirstFailureKeepingEarlierColumns) {
  // A trigger refuses a change of auth_type: the name set before it stays, the metadata after it is not tried.
  ASSERT_EQ(db_.batch("CREATE TRIGGER no_auth BEFORE UPDATE OF auth_type ON mcp_integrations "
                      "BEGIN SELECT RAISE(ABORT, 'auth locked'); END"),
            "");
  // The columns are written one after another, name before auth_type before metadata, and a
  // failure does not roll back those already written.
  const auto result = update_mcp_integration(db_.pool(), "b", {"renamed", std::nullopt, "oauth", std::nullopt, "{}"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "database error: auth locked");
  const auto after = get("b");
  EXPECT_EQ(after.name, "renamed");
  EXPECT_EQ(after.auth_type, "none");
  EXPECT_EQ(after.metadata, "{\"k\":1}");
}

TEST_F(McpIntegrationsTest, CredentialIsTheOneStoredLast) {
  // The later oauth_token has the smaller id, a2 against z1, so picking the highest id would
  // return "first". Its refresh token is NULL and must read as absent, not fall back to the r1 of
  // the earlier row.
  ASSERT_EQ(db_.batch("INSERT INTO mcp_integration_credentials (id, integration_id, credential_type, "
                      "credential_value, refresh_token) VALUES "
                      "('z1', 'b', 'oauth_token', 'first', 'r1'), ('a2', 'b', 'oauth_token', 'second', NULL), "
                      "('m3', 'b', 'api_key', 'key', NULL)"),
            "");
  EXPECT_EQ(get_mcp_credential(db_.pool(), "b", "oauth_token")->value(), (McpCredential{"second", std::nullopt}));
  EXPECT_EQ(get_mcp_credential(db_.pool(), "b", "api_key")->value(), (McpCredential{"key", std::nullopt}));
  EXPECT_FALSE(get_mcp_credential(db_.pool(), "a", "oauth_token")->has_value());
}

// An error and a disconnect set last_connected_at just as a connection does, so the column holds
// the time of the last status change.
TEST_F(McpIntegrationsTest, ConnectionStatusStampsEveryOutcome) {
  for (const std::string status : {"connected", "error", "disconnected"}) {
    ASSERT_EQ(db_.batch("UPDATE mcp_integrations SET last_connected_at = NULL, updated_at = 100 WHERE id = 'b'"), "");
    ASSERT_TRUE(set_mcp_connection_status(db_.pool(), "b", status, status == "connected" ? 12 : 0));
    const auto after = get("b");
    EXPECT_EQ(after.connection_status, status);
    EXPECT_EQ(after.tool_count, status == "connected" ? 12 : 0);
    EXPECT_TRUE(after.last_connected_at.has_value()) << status;
    // Both columns must carry the same time, taken once for the whole change.
    EXPECT_EQ(after.last_connected_at, after.updated_at);
    EXPECT_GT(after.updated_at, 100);
  }
}

TEST_F(McpIntegrationsTest, ErrorsAreDatabaseErrors) {
  ASSERT_EQ(db_.batch("DROP TABLE mcp_integration_credentials; DROP TABLE mcp_integrations"), "");
  const std::string expected = "database error: no such table: mcp_integrations";
  EXPECT_EQ(list_mcp_integrations(db_.pool()).error().message(), expected);
  EXPECT_EQ(get_mcp_integration(db_.pool(), "a").error().message(), expected);
  // An update with no field set changes nothing, so a name is given to have a statement that needs
  // the table.
  EXPECT_EQ(update_mcp_integration(db_.pool(), "a", {"x", {}, {}, {}, {}}).error().message(), expected);
  EXPECT_EQ(set_mcp_connection_status(db_.pool(), "a", "error", 0).error().message(), expected);
  EXPECT_EQ(get_mcp_credential(db_.pool(), "a", "oauth_token").error().message(),
            "database error: no such table: mcp_integration_credentials");
}

}  // namespace
}  // namespace vexo::db::queries
