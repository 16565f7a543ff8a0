/*
 * Runs one reconnect pass over eight stored integrations and compares each connection status
 * afterwards with the one listed for it. The rows go straight into the database, some with a
 * sealed token, and point at two local fake servers, one open and one that wants a bearer token.
 * The outcome is then read from the status and tool count columns and from the tool names the
 * state offers.
 */
#include "server/startup/mcp_reconnect.hpp"

#include <gtest/gtest.h>

#include "server/handlers/integrations/integrations_fixture.hpp"
#include "support/fake_mcp_server.hpp"

namespace vexo::server {
namespace {

TEST(McpReconnectTest, ReconnectsWhatIsEnabledAndRecordsTheOutcome) {
  test::IntegrationsState env;
  test::FakeMcpServer open_server(nlohmann::json{{{"name", "a"}}});
  test::FakeMcpServer signed_server(test::FakeMcpServer::Options{}.with_tools({{{"name", "b"}}}).with_bearer("tok"));
  const std::string sealed = *mcp::crypto::encrypt(*env.key, "tok");
  // Sealed under another key than env.key, so the stored token cannot be opened; its row must end
  // as "error" with a tool count of 0.
  const std::string foreign = *mcp::crypto::encrypt(mcp::crypto::derive_key("other key"), "tok");
  struct Row {
    std::string id;
    std::optional<std::int64_t> enabled;
    std::optional<std::string> url;
    std::string auth;
    std::optional<std::string> status;
    std::optional<std::string> credential;
    std::optional<std::string> expected_status;  // after the task
  };
  // A skipped row keeps the status it had, so "off" still says "connected". "oauth-never" has a
  // good token but no earlier status and is left alone, while "open" also starts without one and
  // does connect: that condition concerns only "oauth" rows.
  const std::vector<Row> rows = {
      {"off", 0, open_server.url(), "none", "connected", std::nullopt, "connected"},
      {"null-enabled", std::nullopt, open_server.url(), "none", std::nullopt, std::nullopt, std::nullopt},
      {"no-url", 1, "", "none", std::nullopt, std::nullopt, std::nullopt},
      {"open", 1, open_server.url(), "api_key", std::nullopt, std::nullopt, "connected"},
      {"oauth-never", 1, signed_server.url(), "oauth", std::nullopt, sealed, std::nullopt},
      {"oauth-signed", 1, signed_server.url(), "oauth", "error", sealed, "connected"},
      {"oauth-other-key", 1, signed_server.url(), "oauth", "connected", foreign, "error"},
      {"not-exactly-oauth", 1, signed_server.url(), "OAuth", "connected", sealed, "error"},
  };
  for (const auto& row : rows) {
    env.db.exec(
        "INSERT INTO mcp_integrations (id, name, server_type, server_url, auth_type, is_enabled, connection_status) "
        "VALUES (?1, ?1, 'http', ?2, ?3, ?4, ?5)",
        row.id, row.url, row.auth, row.enabled, row.status);
    if (row.credential) {
      env.db.exec(
          "INSERT INTO mcp_integration_credentials (id, integration_id, credential_type, credential_value) "
          "VALUES (?1, ?1, 'oauth_token', ?2)",
          row.id, *row.credential);
    }
  }
  reconnect_mcp_integrations(env.db.pool(), env.state->mcp_bridge);
  for (const auto& row : rows) {
    // Both sides are optional, so a status still NULL in the table matches std::nullopt.
    EXPECT_EQ(env.db.text("SELECT connection_status FROM mcp_integrations WHERE id = ?1", row.id), row.expected_status)
        << row.id;
  }
  EXPECT_EQ(env.db.value("SELECT tool_count FROM mcp_integrations WHERE id = 'oauth-signed'"), "1");
  EXPECT_EQ(env.db.value("SELECT tool_count FROM mcp_integrations WHERE id = 'oauth-other-key'"), "0");
  // Hyphens in the integration name become underscores: "oauth-signed" with tool "b" gives
  // "mcp__oauth_signed__b". Only the two rows that connected add tools.
  EXPECT_EQ(env.tool_names(), (std::vector<std::string>{"mcp__oauth_signed__b", "mcp__open__a"}));
}

}  // namespace
}  // namespace vexo::server
