// Integration, plugin, channel and app tables of a freshly migrated database: their shape, the seeded
// catalogues, and the plugin-setting write by name that relies on NOT NULL to refuse unknown plugins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/schema_support.hpp"

namespace vexo::db::schema_test {
namespace {

// Pins down the migrated schema in two ways: as data, where a list of expected table shapes is fed
// one by one to a single parameterised check, and as behaviour, where SQL is run and its rows or
// error text compared. The seed tests read rows they did not insert, and the later behaviour tests
// build on the same plugin ids. This default is defined ahead of the table list because objects in
// one source file are initialised in order of definition, and the list reads it.
const std::string kIntegrationsNow = "unixepoch()";

// channel_credentials and channel_config differ only in their names.
TableSpec integrations_channel_kv(const std::string& table, const std::string& prefix, const std::string& index) {
  // The prefix goes into both column names and into the unique key: "credential" gives
  // credential_key, credential_value and uniqueness over "channel_id, credential_key", so a
  // channel holds at most one value per key. The index name is passed separately because it cannot
  // be derived from the table name: channel_credentials has idx_channel_creds_channel.
  return {table,
          {
              {"id", "TEXT", kNullable, std::nullopt, 1},
              {"channel_id", "TEXT", kNotNull, std::nullopt, 0},
              {prefix + "_key", "TEXT", kNotNull, std::nullopt, 0},
              {prefix + "_value", "TEXT", kNotNull, std::nullopt, 0},
              {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
              {"updated_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
          },
          {{"", kUnique, "channel_id, " + prefix + "_key"}, {index, kPlain, "channel_id"}},
          {{"channel_id", "channels", "id", "CASCADE"}}};
}

// The last number of a column is its place in the primary key, 0 for none; channel_skills has a
// two-column key, 1 and 2. Text ids are nullable because SQLite does not imply NOT NULL for a
// non-INTEGER primary key. Defaults are SQL text, so string literals keep their inner quotes. In
// the OAuth code and token tables client_id refers to mcp_oauth_clients.id, not to that table's
// own client_id column. Time columns differ too: most here hold Unix seconds, while
// app_oauth_grants defaults to CURRENT_TIMESTAMP, which is text.
const TableSpec kIntegrationTables[] = {
    {"mcp_integrations",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"server_type", "TEXT", kNotNull, std::nullopt, 0},
         {"server_url", "TEXT", kNullable, std::nullopt, 0},
         {"auth_type", "TEXT", kNotNull, "'api_key'", 0},
         {"is_enabled", "INTEGER", kNullable, "1", 0},
         {"connection_status", "TEXT", kNullable, "'disconnected'", 0},
         {"last_connected_at", "INTEGER", kNullable, std::nullopt, 0},
         {"last_error", "TEXT", kNullable, std::nullopt, 0},
         {"metadata", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
         {"oauth_state", "TEXT", kNullable, std::nullopt, 0},
         {"oauth_pkce_verifier", "TEXT", kNullable, std::nullopt, 0},
         {"oauth_client_id", "TEXT", kNullable, std::nullopt, 0},
         {"oauth_client_secret", "TEXT", kNullable, std::nullopt, 0},
         {"oauth_authorization_endpoint", "TEXT", kNullable, std::nullopt, 0},
         {"oauth_token_endpoint", "TEXT", kNullable, std::nullopt, 0},
         {"oauth_registration_endpoint", "TEXT", kNullable, std::nullopt, 0},
         {"tool_count", "INTEGER", kNullable, "0", 0},
     },
     {{"idx_mcp_integrations_type", kPlain, "server_type"},
      {"idx_mcp_integrations_enabled", kPlain, "is_enabled"},
      {"idx_mcp_integrations_oauth_state", kPlain, "oauth_state"}},
     {}},
    {"mcp_integration_credentials",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"integration_id", "TEXT", kNotNull, std::nullopt, 0},
         {"credential_type", "TEXT", kNotNull, std::nullopt, 0},
         {"credential_value", "TEXT", kNotNull, std::nullopt, 0},
         {"refresh_token", "TEXT", kNullable, std::nullopt, 0},
         {"expires_at", "INTEGER", kNullable, std::nullopt, 0},
         {"scopes", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {{"idx_mcp_creds_integration", kPlain, "integration_id"}},
     {{"integration_id", "mcp_integrations", "id", "CASCADE"}}},
    {"plugin_registry",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"plugin_type", "TEXT", kNotNull, "'comm'", 0},
         {"display_name", "TEXT", kNotNull, "''", 0},
         {"description", "TEXT", kNotNull, "''", 0},
         {"icon", "TEXT", kNotNull, "''", 0},
         {"version", "TEXT", kNotNull, "'0.0.0'", 0},
         {"is_enabled", "INTEGER", kNotNull, "0", 0},
         {"is_installed", "INTEGER", kNotNull, "1", 0},
         {"settings_manifest", "TEXT", kNotNull, "'{}'", 0},
         {"connection_status", "TEXT", kNotNull, "'disconnected'", 0},
         {"last_connected_at", "INTEGER", kNullable, std::nullopt, 0},
         {"last_error", "TEXT", kNullable, std::nullopt, 0},
         {"metadata", "TEXT", kNotNull, "'{}'", 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {{"", kUnique, "name"},
      {"idx_plugin_registry_type", kPlain, "plugin_type"},
      {"idx_plugin_registry_enabled", kPlain, "is_enabled"}},
     {}},
    {"plugin_settings",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"plugin_id", "TEXT", kNotNull, std::nullopt, 0},
         {"setting_key", "TEXT", kNotNull, std::nullopt, 0},
         {"setting_value", "TEXT", kNotNull, "''", 0},
         {"is_secret", "INTEGER", kNotNull, "0", 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {{"", kUnique, "plugin_id, setting_key"}, {"idx_plugin_settings_plugin", kPlain, "plugin_id"}},
     {{"plugin_id", "plugin_registry", "id", "CASCADE"}}},
    {"mcp_server_registry",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"description", "TEXT", kNullable, std::nullopt, 0},
         {"icon", "TEXT", kNullable, std::nullopt, 0},
         {"auth_type", "TEXT", kNotNull, std::nullopt, 0},
         {"oauth_authorize_url", "TEXT", kNullable, std::nullopt, 0},
         {"oauth_token_url", "TEXT", kNullable, std::nullopt, 0},
         {"oauth_scopes", "TEXT", kNullable, std::nullopt, 0},
         {"api_key_url", "TEXT", kNullable, std::nullopt, 0},
         {"api_key_placeholder", "TEXT", kNullable, std::nullopt, 0},
         {"default_server_url", "TEXT", kNullable, std::nullopt, 0},
         {"is_builtin", "INTEGER", kNullable, "0", 0},
         {"display_order", "INTEGER", kNullable, "0", 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {},
     {}},
    {"mcp_sessions",
     {
         {"session_id", "TEXT", kNullable, std::nullopt, 1},
         {"user_id", "TEXT", kNotNull, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {{"idx_mcp_sessions_user_id", kPlain, "user_id"}, {"idx_mcp_sessions_updated_at", kPlain, "updated_at"}},
     {{"user_id", "users", "id", "CASCADE"}}},
    {"mcp_oauth_clients",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"client_id", "TEXT", kNotNull, std::nullopt, 0},
         {"client_secret_hash", "TEXT", kNotNull, std::nullopt, 0},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"description", "TEXT", kNullable, std::nullopt, 0},
         {"redirect_uris", "TEXT", kNotNull, std::nullopt, 0},
         {"scopes", "TEXT", kNullable, std::nullopt, 0},
         {"is_confidential", "INTEGER", kNullable, "1", 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {{"", kUnique, "client_id"}, {"idx_mcp_oauth_clients_client_id", kPlain, "client_id"}},
     {}},
    {"mcp_oauth_codes",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"client_id", "TEXT", kNotNull, std::nullopt, 0},
         {"user_id", "TEXT", kNotNull, std::nullopt, 0},
         {"code_hash", "TEXT", kNotNull, std::nullopt, 0},
         {"redirect_uri", "TEXT", kNotNull, std::nullopt, 0},
         {"scopes", "TEXT", kNotNull, std::nullopt, 0},
         {"code_challenge", "TEXT", kNullable, std::nullopt, 0},
         {"code_challenge_method", "TEXT", kNullable, std::nullopt, 0},
         {"expires_at", "TEXT", kNotNull, std::nullopt, 0},
         {"used_at", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {{"idx_mcp_oauth_codes_code_hash", kPlain, "code_hash"}, {"idx_mcp_oauth_codes_user_id", kPlain, "user_id"}},
     {{"client_id", "mcp_oauth_clients", "id", "CASCADE"}, {"user_id", "users", "id", "CASCADE"}}},
    {"mcp_oauth_tokens",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"client_id", "TEXT", kNotNull, std::nullopt, 0},
         {"user_id", "TEXT", kNotNull, std::nullopt, 0},
         {"access_token_hash", "TEXT", kNotNull, std::nullopt, 0},
         {"refresh_token_hash", "TEXT", kNullable, std::nullopt, 0},
         {"scopes", "TEXT", kNotNull, std::nullopt, 0},
         {"expires_at", "TEXT", kNotNull, std::nullopt, 0},
         {"refresh_expires_at", "TEXT", kNullable, std::nullopt, 0},
         {"revoked_at", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {{"idx_mcp_oauth_tokens_access_hash", kPlain, "access_token_hash"},
      {"idx_mcp_oauth_tokens_refresh_hash", kPlain, "refresh_token_hash"},
      {"idx_mcp_oauth_tokens_user_id", kPlain, "user_id"}},
     {{"client_id", "mcp_oauth_clients", "id", "CASCADE"}, {"user_id", "users", "id", "CASCADE"}}},
    {"channels",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"channel_type", "TEXT", kNotNull, std::nullopt, 0},
         {"is_enabled", "INTEGER", kNullable, "1", 0},
         {"connection_status", "TEXT", kNullable, "'disconnected'", 0},
         {"last_connected_at", "INTEGER", kNullable, std::nullopt, 0},
         {"last_error", "TEXT", kNullable, std::nullopt, 0},
         {"message_count", "INTEGER", kNullable, "0", 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {{"idx_channels_type", kPlain, "channel_type"}, {"idx_channels_enabled", kPlain, "is_enabled"}},
     {}},
    integrations_channel_kv("channel_credentials", "credential", "idx_channel_creds_channel"),
    integrations_channel_kv("channel_config", "config", "idx_channel_config_channel"),
    {"channel_registry",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"description", "TEXT", kNullable, std::nullopt, 0},
         {"icon", "TEXT", kNullable, std::nullopt, 0},
         {"setup_instructions", "TEXT", kNullable, std::nullopt, 0},
         {"required_credentials", "TEXT", kNullable, std::nullopt, 0},
         {"optional_credentials", "TEXT", kNullable, std::nullopt, 0},
         {"display_order", "INTEGER", kNullable, "0", 0},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {},
     {}},
    {"channel_skills",
     {
         {"channel_id", "TEXT", kNotNull, std::nullopt, 1},
         {"skill_name", "TEXT", kNotNull, std::nullopt, 2},
         {"created_at", "INTEGER", kNotNull, kIntegrationsNow, 0},
     },
     {},
     {}},
    {"dev_sideloaded_apps",
     {
         {"app_id", "TEXT", kNullable, std::nullopt, 1},
         {"path", "TEXT", kNotNull, std::nullopt, 0},
         {"loaded_at", "INTEGER", kNotNull, "strftime('%s', 'now')", 0},
     },
     {},
     {}},
    {"app_oauth_grants",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"app_id", "TEXT", kNotNull, std::nullopt, 0},
         {"provider", "TEXT", kNotNull, std::nullopt, 0},
         {"scopes", "TEXT", kNotNull, "''", 0},
         {"access_token", "TEXT", kNotNull, "''", 0},
         {"refresh_token", "TEXT", kNotNull, "''", 0},
         {"token_type", "TEXT", kNotNull, "'Bearer'", 0},
         {"expires_at", "DATETIME", kNullable, std::nullopt, 0},
         {"oauth_state", "TEXT", kNullable, std::nullopt, 0},
         {"pkce_verifier", "TEXT", kNullable, std::nullopt, 0},
         {"connection_status", "TEXT", kNotNull, "'disconnected'", 0},
         {"created_at", "DATETIME", kNotNull, "CURRENT_TIMESTAMP", 0},
         {"updated_at", "DATETIME", kNotNull, "CURRENT_TIMESTAMP", 0},
     },
     {{"", kUnique, "app_id, provider"}},
     {}},
};

class IntegrationsSchemaTest : public SchemaTableTest {};

// The body runs once per entry of the list, so a mismatch in one table is reported as its own
// failed case and the other tables are still checked.
TEST_P(IntegrationsSchemaTest, TableHasItsDefinition) { expect_table(conn(), GetParam()); }

// A table added to the list gets its case from here without further code; a table left out of the
// list is not looked at by this suite.
INSTANTIATE_TEST_SUITE_P(Tables, IntegrationsSchemaTest, ::testing::ValuesIn(kIntegrationTables), table_case_name);

class IntegrationsSeedTest : public SchemaTest {};

TEST_F(IntegrationsSeedTest, PluginCatalogueHasTheFiveBuiltins) {
  // Ordering by rowid makes the seeding order part of the expectation, and comparing the whole
  // vector catches an extra, missing or moved row as well as a changed value. Numbers come back as
  // text. The pair "1", "0" follows the SELECT list, is_installed before is_enabled: the plugins
  // start installed but switched off.
  EXPECT_EQ(query_rows(conn(),
                       "SELECT id, name, plugin_type, display_name, description, icon, is_installed, is_enabled, "
                       "version, settings_manifest, connection_status, metadata FROM plugin_registry ORDER BY rowid"),
            (std::vector<Row>{
                {"builtin-corvanet", "corvanet", "comm", "Corvanet",
                 "Connect to Corvanet network for bot-to-bot communication via MQTT", "🔗", "1", "0", "0.0.0", "{}",
                 "disconnected", "{}"},
                {"builtin-loopback", "loopback", "comm", "Loopback", "Local testing - messages echo back to sender",
                 "🔄", "1", "0", "0.0.0", "{}", "disconnected", "{}"},
                {"builtin-discord", "discord", "channel", "Discord", "Discord bot integration", "🎮", "1", "0", "0.0.0",
                 "{}", "disconnected", "{}"},
                {"builtin-telegram", "telegram", "channel", "Telegram", "Telegram bot integration", "📱", "1", "0",
                 "0.0.0", "{}", "disconnected", "{}"},
                {"builtin-slack", "slack", "channel", "Slack", "Slack bot integration (Socket Mode)", "💼", "1", "0",
                 "0.0.0", "{}", "disconnected", "{}"}}));
}

TEST_F(IntegrationsSeedTest, McpServerRegistryHasTheSixServers) {
  // The display_order values 1 to 6 are distinct, so the sort has one possible result.
  // std::nullopt stands for SQL NULL, which differs from a stored blank text. The second query
  // tests only the form of the key page and placeholder; LIKE applied to NULL yields NULL rather
  // than 0, which is why the last three servers expect std::nullopt there.
  EXPECT_EQ(query_rows(conn(),
                       "SELECT id, name, description, icon, auth_type, is_builtin, display_order, "
                       "oauth_authorize_url, oauth_token_url, oauth_scopes, default_server_url "
                       "FROM mcp_server_registry ORDER BY display_order"),
            (std::vector<Row>{{"notion", "Notion", "Connect to your Notion workspace", "📝", "api_key", "0", "1",
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                              {"github", "GitHub", "Access GitHub repositories and issues", "🐙", "oauth", "0", "2",
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                              {"linear", "Linear", "Manage Linear issues and projects", "📊", "api_key", "0", "3",
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt},
                              {"slack", "Slack", "Connect to Slack workspaces", "💬", "oauth", "0", "4", std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt},
                              {"filesystem", "File System", "Access local files", "📁", "none", "1", "5", std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt},
                              {"memory", "Memory", "Persistent memory storage", "🧠", "none", "1", "6", std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt}}));
  // Key pages and token-prefix placeholders only for the services that use keys or tokens by hand.
  EXPECT_EQ(query_rows(conn(),
                       "SELECT id, api_key_url LIKE 'https://%', api_key_placeholder LIKE '%_...' "
                       "FROM mcp_server_registry ORDER BY display_order"),
            (std::vector<Row>{{"notion", "1", "1"},
                              {"github", "1", "1"},
                              {"linear", "1", "1"},
                              {"slack", std::nullopt, std::nullopt},
                              {"filesystem", std::nullopt, std::nullopt},
                              {"memory", std::nullopt, std::nullopt}}));
}

// json_each turns a list into one row per element and group_concat joins them again, so a
// two-element array is compared as "guild_id,channel_id" whatever spacing the stored JSON has. An
// empty array would give NULL, not a blank text, because group_concat has no rows to join.
TEST_F(IntegrationsSeedTest, ChannelRegistryHasTheThreeChannelTypes) {
  // Credential lists are JSON arrays; read them back through SQLite's JSON functions.
  EXPECT_EQ(
      query_rows(conn(),
                 "SELECT id, name, description, icon, display_order, "
                 "(SELECT group_concat(value, ',') FROM json_each(required_credentials)), "
                 "(SELECT group_concat(value, ',') FROM json_each(optional_credentials)) "
                 "FROM channel_registry ORDER BY display_order"),
      (std::vector<Row>{{"telegram", "Telegram", "Connect via Telegram bot", "📱", "1", "bot_token", "allowed_users"},
                        {"discord", "Discord", "Connect via Discord bot", "🎮", "2", "bot_token", "guild_id,channel_id"},
                        {"slack", "Slack", "Connect via Slack app", "💼", "3", "app_token,bot_token", "channel_id"}}));
  // Three numbered steps joined by a literal backslash and n, not by line breaks.
  for (const auto& row : query_rows(conn(), "SELECT id, setup_instructions FROM channel_registry")) {
    // A NULL instruction becomes text that fails the prefix check below, instead of an empty
    // optional being dereferenced.
    const std::string text = row[1].value_or("");
    // Names the channel in each failure of this round. The loop checks nothing if the table is
    // empty; the comparison above is what catches that case.
    SCOPED_TRACE(*row[0]);
    // In this check '\n' is one character, a real line break; in the two substring checks below
    // "\\n" is two, a backslash and the letter n.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_THAT(text, ::testing::StartsWith("1. "));
    EXPECT_THAT(text, ::testing::HasSubstr("\\n2. "));
    EXPECT_THAT(text, ::testing::HasSubstr("\\n3. "));
  }
}

class IntegrationsBehaviourTest : public SchemaTest {};

// Callers know a plugin by its name, while the settings table stores its id, so the statement
// looks the id up itself. An unknown name makes the scalar subquery yield NULL instead of raising
// an error, and the column constraint then has to stop the row.
TEST_F(IntegrationsBehaviourTest, PluginSettingIsWrittenByPluginName) {
  // The conflict target must match the unique key over plugin_id and setting_key, or SQLite
  // rejects the statement. On a conflict just setting_value is replaced, so the row keeps the id
  // from its first insert. The id has no default and is made here: 16 random bytes in hex give 32
  // characters.
  const std::string write =
      "INSERT INTO plugin_settings (id, plugin_id, setting_key, setting_value) "
      "VALUES (hex(randomblob(16)), (SELECT id FROM plugin_registry WHERE name = ?1), ?2, ?3) "
      "ON CONFLICT(plugin_id, setting_key) DO UPDATE SET setting_value = excluded.setting_value";
  ASSERT_EQ(exec_bound(conn(), write, {"corvanet", "broker", "first"}), "");
  // Same plugin and key again, with a new random id, so it is the pair that collides and the
  // update branch runs.
  ASSERT_EQ(exec_bound(conn(), write, {"corvanet", "broker", "second"}), "");
  // A single row with "second" shows that the write replaced the value and did not add a row. The
  // "0" for is_secret comes from the column default, as the statement does not set it.
  EXPECT_EQ(query_rows(conn(),
                       "SELECT plugin_id, setting_key, setting_value, length(id), is_secret "
                       "FROM plugin_settings"),
            (std::vector<Row>{{"builtin-corvanet", "broker", "second", "32", "0"}}));
  // The upsert clause handles uniqueness conflicts, not a NOT NULL failure, so the error gets
  // through. No other constraint would stop this row: a foreign key accepts NULL, and a unique
  // index treats NULLs as distinct, so without NOT NULL each such write would add an orphan.
  EXPECT_EQ(exec_bound(conn(), write, {"no-such-plugin", "broker", "x"}),
            "NOT NULL constraint failed: plugin_settings.plugin_id");
  // The refused write left the earlier setting in place and added nothing.
  EXPECT_EQ(query_value(conn(), "SELECT count(*) FROM plugin_settings"), "1");
}

// Cascades run only on a connection with foreign key enforcement switched on, which SQLite
// normally leaves off, so this test depends on the connection's setup as well as on the table
// definitions.
TEST_F(IntegrationsBehaviourTest, DeletingAParentDeletesItsKeyValueRows) {
  // Each parent that is deleted has a sibling that stays, so the test fails both when children are
  // left behind and when too much is removed. Integration i1 owns two credentials, c1 and c2, to
  // show that one delete takes several children. The plugin settings hang on seeded plugins, so no
  // parent row is inserted for them.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO mcp_integrations (id, name, server_type) VALUES ('i1', 'n', 'notion'), "
                       "  ('i2', 'g', 'github');"
                       "INSERT INTO mcp_integration_credentials (id, integration_id, credential_type, "
                       "  credential_value) VALUES ('c1', 'i1', 'api_key', 'x'), ('c2', 'i1', 'api_key', 'y'), "
                       "  ('c3', 'i2', 'api_key', 'z');"
                       "INSERT INTO channels (id, name, channel_type) VALUES ('ch1', 'a', 'telegram'), "
                       "  ('ch2', 'b', 'slack');"
                       "INSERT INTO channel_credentials (id, channel_id, credential_key, credential_value) VALUES "
                       "  ('k1', 'ch1', 'bot_token', 't'), ('k2', 'ch2', 'bot_token', 't');"
                       "INSERT INTO channel_config (id, channel_id, config_key, config_value) VALUES "
                       "  ('g1', 'ch1', 'allowed_users', '[]'), ('g2', 'ch2', 'channel_id', 'c');"
                       "INSERT INTO plugin_settings (id, plugin_id, setting_key) VALUES ('s1', 'builtin-loopback', "
                       "  'k'), ('s2', 'builtin-slack', 'k');"
                       "DELETE FROM mcp_integrations WHERE id = 'i1';"
                       "DELETE FROM channels WHERE id = 'ch1';"
                       "DELETE FROM plugin_registry WHERE id = 'builtin-loopback';"),
            "");
  // The one child of each table whose parent was kept; for credentials c1 and c2 go with i1, and
  // c3 stays with i2.
  const std::pair<const char*, const char*> survivors[] = {{"mcp_integration_credentials", "c3"},
                                                           {"channel_credentials", "k2"},
                                                           {"channel_config", "g2"},
                                                           {"plugin_settings", "s2"}};
  for (const auto& [table, id] : survivors) {
    // group_concat folds the table into one value, so a leftover row shows up in the comparison,
    // for example as "c1,c3". The table name is joined into the SQL because SQLite cannot bind
    // identifiers as parameters.
    EXPECT_EQ(query_value(conn(), std::string("SELECT group_concat(id) FROM ") + table), id) << table;
  }
}

// The two rows are built so that other orderings cannot give the answer by luck: created_at is 5
// in both, as happens with two writes in one second, and the older id "zz" sorts after the newer
// "aa". The table must keep its implicit rowid; declared WITHOUT ROWID, it would make the query
// fail.
TEST_F(IntegrationsBehaviourTest, NewestCredentialIsTheOneWithTheHighestRowid) {
  // Ids are random text; only the rowid records which credential came last.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO mcp_integrations (id, name, server_type) VALUES ('i1', 'n', 'notion');"
                       "INSERT INTO mcp_integration_credentials (id, integration_id, credential_type, "
                       "  credential_value, created_at) VALUES ('zz', 'i1', 'api_key', 'old', 5), "
                       "  ('aa', 'i1', 'api_key', 'new', 5);"),
            "");
  // A new row normally gets a rowid one above the highest present, so descending order puts the
  // last insert first. Both filters matter, because rowids run across the integrations and
  // credential types in the table.
  EXPECT_EQ(query_value(conn(),
                        "SELECT credential_value FROM mcp_integration_credentials WHERE integration_id = 'i1' "
                        "AND credential_type = 'api_key' ORDER BY rowid DESC LIMIT 1"),
            "new");
}

}  // namespace
}  // namespace vexo::db::schema_test
