// Accounts, preferences and system tables of a freshly migrated database: their exact shape, the seeded
// settings row, and the constraints and cascades that the account code relies on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/schema_support.hpp"

namespace vexo::db::schema_test {
namespace {

// Default expression shared by the timestamp columns below. It must be defined before the table
// list, because objects at namespace scope in one file are initialised in order and the list
// copies this string.
const std::string kAccountsNow = "strftime('%s', 'now')";

// Each entry gives the table name, its columns, its indexes and its foreign keys. A column lists
// name, declared type, nullability, default and, last, its place in the primary key, 0 for none.
// Defaults are SQL text, so a string default keeps its quotes, as in "'user'". Primary keys are
// listed as nullable because SQLite reports NOT NULL only where it is declared. A column covered
// by a unique constraint may have a plain index as well, as users.email does. A change to one of
// these tables in a migration needs the same change here.
const TableSpec kAccountTables[] = {
    {"users",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"email", "TEXT", kNotNull, std::nullopt, 0},
         {"password_hash", "TEXT", kNotNull, std::nullopt, 0},
         {"name", "TEXT", kNotNull, "''", 0},
         {"avatar_url", "TEXT", kNullable, std::nullopt, 0},
         {"email_verified", "INTEGER", kNotNull, "0", 0},
         {"email_verify_token", "TEXT", kNullable, std::nullopt, 0},
         {"email_verify_expires", "INTEGER", kNullable, std::nullopt, 0},
         {"password_reset_token", "TEXT", kNullable, std::nullopt, 0},
         {"password_reset_expires", "INTEGER", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kAccountsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kAccountsNow, 0},
         {"role", "TEXT", kNotNull, "'user'", 0},
     },
     {{"", kUnique, "email"}, {"idx_users_email", kPlain, "email"}, {"idx_users_role", kPlain, "role"}},
     {}},
    {"user_preferences",
     {
         {"user_id", "TEXT", kNullable, std::nullopt, 1},
         {"email_notifications", "INTEGER", kNotNull, "1", 0},
         {"marketing_emails", "INTEGER", kNotNull, "0", 0},
         {"timezone", "TEXT", kNotNull, "'UTC'", 0},
         {"language", "TEXT", kNotNull, "'en'", 0},
         {"theme", "TEXT", kNotNull, "'system'", 0},
         {"updated_at", "INTEGER", kNotNull, kAccountsNow, 0},
         {"inapp_notifications", "INTEGER", kNotNull, "1", 0},
     },
     {},
     {{"user_id", "users", "id", "CASCADE"}}},
    {"refresh_tokens",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"user_id", "TEXT", kNotNull, std::nullopt, 0},
         {"token_hash", "TEXT", kNotNull, std::nullopt, 0},
         {"expires_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kAccountsNow, 0},
     },
     {{"", kUnique, "token_hash"},
      {"idx_refresh_tokens_user_id", kPlain, "user_id"},
      {"idx_refresh_tokens_expires", kPlain, "expires_at"}},
     {{"user_id", "users", "id", "CASCADE"}}},
    {"user_profiles",
     {
         {"user_id", "TEXT", kNullable, std::nullopt, 1},
         {"display_name", "TEXT", kNullable, std::nullopt, 0},
         {"bio", "TEXT", kNullable, std::nullopt, 0},
         {"location", "TEXT", kNullable, std::nullopt, 0},
         {"timezone", "TEXT", kNullable, std::nullopt, 0},
         {"occupation", "TEXT", kNullable, std::nullopt, 0},
         {"interests", "TEXT", kNullable, std::nullopt, 0},
         {"communication_style", "TEXT", kNullable, std::nullopt, 0},
         {"goals", "TEXT", kNullable, std::nullopt, 0},
         {"context", "TEXT", kNullable, std::nullopt, 0},
         {"onboarding_completed", "INTEGER", kNullable, "0", 0},
         {"onboarding_step", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"updated_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"tool_permissions", "TEXT", kNullable, "'{}'", 0},
         {"terms_accepted_at", "INTEGER", kNullable, std::nullopt, 0},
     },
     {},
     {{"user_id", "users", "id", "CASCADE"}}},
    {"notifications",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"user_id", "TEXT", kNotNull, std::nullopt, 0},
         {"type", "TEXT", kNotNull, std::nullopt, 0},
         {"title", "TEXT", kNotNull, std::nullopt, 0},
         {"body", "TEXT", kNullable, std::nullopt, 0},
         {"action_url", "TEXT", kNullable, std::nullopt, 0},
         {"icon", "TEXT", kNullable, std::nullopt, 0},
         {"read_at", "INTEGER", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kAccountsNow, 0},
     },
     {{"idx_notifications_user", kPlain, "user_id"},
      {"idx_notifications_user_unread", kPlain, "user_id, read_at"},
      {"idx_notifications_created", kPlain, "created_at DESC"}},
     {{"user_id", "users", "id", "CASCADE"}}},
    {"settings",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"autonomous_mode", "INTEGER", kNotNull, "0", 0},
         {"auto_approve_read", "INTEGER", kNotNull, "1", 0},
         {"auto_approve_write", "INTEGER", kNotNull, "0", 0},
         {"auto_approve_bash", "INTEGER", kNotNull, "0", 0},
         {"heartbeat_interval_minutes", "INTEGER", kNotNull, "30", 0},
         {"comm_enabled", "INTEGER", kNotNull, "0", 0},
         {"comm_plugin", "TEXT", kNotNull, "''", 0},
         {"developer_mode", "INTEGER", kNotNull, "0", 0},
         {"updated_at", "INTEGER", kNotNull, kAccountsNow, 0},
         {"auto_update", "INTEGER", kNotNull, "1", 0},
     },
     {},
     {}},
    {"leads",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"email", "TEXT", kNotNull, std::nullopt, 0},
         {"name", "TEXT", kNullable, std::nullopt, 0},
         {"source", "TEXT", kNullable, std::nullopt, 0},
         {"status", "TEXT", kNotNull, "'pending'", 0},
         {"metadata", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kAccountsNow, 0},
     },
     {{"", kUnique, "email"}, {"idx_leads_email", kPlain, "email"}, {"idx_leads_status", kPlain, "status"}},
     {}},
    {"oauth_connections",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"user_id", "TEXT", kNotNull, std::nullopt, 0},
         {"provider", "TEXT", kNotNull, std::nullopt, 0},
         {"provider_user_id", "TEXT", kNotNull, std::nullopt, 0},
         {"email", "TEXT", kNullable, std::nullopt, 0},
         {"name", "TEXT", kNullable, std::nullopt, 0},
         {"avatar_url", "TEXT", kNullable, std::nullopt, 0},
         {"access_token", "TEXT", kNullable, std::nullopt, 0},
         {"refresh_token", "TEXT", kNullable, std::nullopt, 0},
         {"expires_at", "INTEGER", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, kAccountsNow, 0},
         {"updated_at", "INTEGER", kNotNull, kAccountsNow, 0},
     },
     {{"", kUnique, "provider, provider_user_id"},
      {"idx_oauth_user", kPlain, "user_id"},
      {"idx_oauth_provider", kPlain, "provider, provider_user_id"}},
     {{"user_id", "users", "id", "CASCADE"}}},
    {"error_logs",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"timestamp", "DATETIME", kNotNull, "unixepoch()", 0},
         {"level", "TEXT", kNotNull, std::nullopt, 0},
         {"module", "TEXT", kNotNull, std::nullopt, 0},
         {"message", "TEXT", kNotNull, std::nullopt, 0},
         {"stacktrace", "TEXT", kNullable, std::nullopt, 0},
         {"context", "TEXT", kNullable, std::nullopt, 0},
         {"resolved", "INTEGER", kNotNull, "0", 0},
     },
     {{"idx_error_logs_timestamp", kPlain, "timestamp DESC"}, {"idx_error_logs_level", kPlain, "level"}},
     {},
     true},
};

// Adds nothing to the base fixture; it gives these tables a suite name of their own, to which the
// instantiation below is tied.
class AccountsSchemaTest : public SchemaTableTest {};

// The body runs once per entry, with GetParam() returning the table description to compare with
// the live database.
TEST_P(AccountsSchemaTest, TableHasItsDefinition) { expect_table(conn(), GetParam()); }

// Turns every entry of the list into its own test, so a newly added table is checked without
// further code, and table_case_name supplies the name shown for each.
INSTANTIATE_TEST_SUITE_P(Tables, AccountsSchemaTest, ::testing::ValuesIn(kAccountTables), table_case_name);

// The tests on this fixture are not parameterised: they run statements to check what the column
// lists cannot show, such as case folding, cascades and stored types.
class AccountsBehaviourTest : public SchemaTest {};

// The table descriptions above say nothing of case, so the rule is proved by inserting two
// spellings of one address.
TEST_F(AccountsBehaviourTest, EmailIsUniqueWithoutRegardToCase) {
  ASSERT_EQ(exec_error(conn(), "INSERT INTO users (id, email, password_hash) VALUES ('u1', 'Ada@Example.com', 'h')"),
            "");
  // The id is new and the address differs in case alone, so a case-sensitive constraint would let
  // this row in.
  EXPECT_EQ(exec_error(conn(), "INSERT INTO users (id, email, password_hash) VALUES ('u2', 'ada@example.COM', 'h')"),
            "UNIQUE constraint failed: users.email");
  // Leads follow the same rule in their own table, independent of the addresses in users.
  ASSERT_EQ(exec_error(conn(), "INSERT INTO leads (id, email) VALUES ('l1', 'Lead@Example.com')"), "");
  EXPECT_EQ(exec_error(conn(), "INSERT INTO leads (id, email) VALUES ('l2', 'lead@example.com')"),
            "UNIQUE constraint failed: leads.email");
}

TEST_F(AccountsBehaviourTest, DefaultTimestampsAreStoredAsIntegers) {
  // The text of strftime('%s') must land as an integer, or comparisons with Unix seconds go wrong.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', 'h');"
                       "INSERT OR IGNORE INTO user_preferences (user_id) VALUES ('u1');"
                       "INSERT INTO error_logs (level, module, message) VALUES ('error', 'runner', 'boom');"),
            "");
  // The three type names are joined without a separator: two integer timestamps followed by the
  // text role. A timestamp left as text would sort after every integer in SQLite.
  EXPECT_EQ(query_value(conn(), "SELECT typeof(created_at) || typeof(updated_at) || typeof(role) FROM users"),
            "integerintegertext");
  // This column is declared DATETIME, which gives it numeric affinity in SQLite, and unixepoch()
  // already returns an integer.
  EXPECT_EQ(query_value(conn(), "SELECT typeof(timestamp) FROM error_logs"), "integer");
  // The type alone would not show a wrong value, so the default must also lie within a minute of
  // the current time. SQLite returns 1 for a true comparison.
  EXPECT_EQ(query_value(conn(), "SELECT abs(created_at - unixepoch()) < 60 FROM users"), "1");
  // The insert above gave only the user id, so every value here is a column default. The timestamp
  // is checked by type, since its value varies.
  EXPECT_EQ(query_rows(conn(),
                       "SELECT email_notifications, marketing_emails, timezone, language, theme, inapp_notifications, "
                       "typeof(updated_at) FROM user_preferences"),
            (std::vector<Row>{{"1", "0", "UTC", "en", "system", "1", "integer"}}));
}

// Unlike most timestamps in these tables, the two of a profile have no default, so the inserting
// code has to supply both.
TEST_F(AccountsBehaviourTest, UserProfileNeedsBothTimestamps) {
  // The user must exist first; otherwise the valid insert further down would fail on its foreign
  // key.
  ASSERT_EQ(exec_error(conn(), "INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', 'h')"), "");
  // Each of the two failing inserts leaves out one timestamp, so the message names the column that
  // was omitted.
  EXPECT_EQ(exec_error(conn(), "INSERT INTO user_profiles (user_id, updated_at) VALUES ('u1', unixepoch())"),
            "NOT NULL constraint failed: user_profiles.created_at");
  EXPECT_EQ(exec_error(conn(), "INSERT INTO user_profiles (user_id, created_at) VALUES ('u1', unixepoch())"),
            "NOT NULL constraint failed: user_profiles.updated_at");
  // The refused inserts left no row behind, so the same user id can be used again here.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO user_profiles (user_id, created_at, updated_at) VALUES ('u1', unixepoch(), "
                       "unixepoch())"),
            "");
  // Both columns accept NULL, but leaving them out of the insert yields their defaults: 0 and an
  // empty JSON object.
  EXPECT_EQ(query_rows(conn(), "SELECT onboarding_completed, tool_permissions FROM user_profiles"),
            (std::vector<Row>{{"0", "{}"}}));
}

TEST_F(AccountsBehaviourTest, SettingsHoldsExactlyTheSeededRow) {
  // Values in the order of the SELECT below, as text. Reading is approved by default while writing
  // and bash are not, the heartbeat is 30 minutes and automatic updates are on.
  const std::vector<Row> seeded{{"1", "0", "1", "0", "0", "30", "0", "", "0", "1"}};
  // Leaves out updated_at, which depends on when the migration ran and is checked by type instead.
  const std::string select =
      "SELECT id, autonomous_mode, auto_approve_read, auto_approve_write, auto_approve_bash, "
      "heartbeat_interval_minutes, comm_enabled, comm_plugin, developer_mode, auto_update FROM settings";
  // Comparing the full list of rows also proves that the migration seeds one row and no more.
  EXPECT_EQ(query_rows(conn(), select), seeded);
  EXPECT_EQ(query_value(conn(), "SELECT typeof(updated_at) FROM settings"), "integer");

  // The CHECK on the table refuses a second id, which keeps the settings to one row. A substring
  // is matched because SQLite appends the constraint to this message.
  EXPECT_THAT(exec_error(conn(), "INSERT INTO settings (id) VALUES (2)"),
              ::testing::HasSubstr("CHECK constraint failed"));
  // Moves one column away from its default, so that a repeated seed which replaced the row would
  // be seen.
  ASSERT_EQ(exec_error(conn(), "UPDATE settings SET developer_mode = 1 WHERE id = 1"), "");
  // The routes repeat the seed insert before they update: it must leave the row as it is.
  ASSERT_EQ(exec_error(conn(), "INSERT OR IGNORE INTO settings (id) VALUES (1)"), "");
  // The first number is the row count, the second the changed flag. Replacing the row instead of
  // ignoring the insert would give "1:0".
  EXPECT_EQ(query_value(conn(), "SELECT count(*) || ':' || developer_mode FROM settings"), "1:1");
}

// Two users get one row each in every dependent table; deleting the first must take its rows and
// leave those of the second.
TEST_F(AccountsBehaviourTest, DeletingAUserDeletesEverythingThatHangsOffIt) {
  // The order follows the foreign keys: users come before their dependants, and the OAuth client
  // before the codes and tokens that name it. The client belongs to neither user, and both share
  // it.
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', 'h'), "
                       "  ('u2', 'keep@b.c', 'h');"
                       "INSERT INTO user_preferences (user_id) VALUES ('u1'), ('u2');"
                       "INSERT INTO refresh_tokens (id, user_id, token_hash, expires_at) VALUES "
                       "  ('t1', 'u1', 'h1', 1), ('t2', 'u2', 'h2', 1);"
                       "INSERT INTO user_profiles (user_id, created_at, updated_at) VALUES ('u1', 1, 1), ('u2', 1, 1);"
                       "INSERT INTO notifications (id, user_id, type, title) VALUES ('n1', 'u1', 'system', 'hi'), "
                       "  ('n2', 'u2', 'system', 'hi');"
                       "INSERT INTO oauth_connections (id, user_id, provider, provider_user_id) VALUES "
                       "  ('o1', 'u1', 'google', 'g1'), ('o2', 'u2', 'google', 'g2');"
                       "INSERT INTO mcp_sessions (session_id, user_id) VALUES ('s1', 'u1'), ('s2', 'u2');"
                       "INSERT INTO mcp_oauth_clients (id, client_id, client_secret_hash, name, redirect_uris) "
                       "  VALUES ('c1', 'pub', 'x', 'client', '[]');"
                       "INSERT INTO mcp_oauth_codes (id, client_id, user_id, code_hash, redirect_uri, scopes, "
                       "  expires_at) VALUES ('k1', 'c1', 'u1', 'h', 'r', 's', 'e'), ('k2', 'c1', 'u2', 'h', 'r', "
                       "  's', 'e');"
                       "INSERT INTO mcp_oauth_tokens (id, client_id, user_id, access_token_hash, scopes, "
                       "  expires_at) VALUES ('a1', 'c1', 'u1', 'h', 's', 'e'), ('a2', 'c1', 'u2', 'h', 's', 'e');"),
            "");
  // A single DELETE on users is issued, so the removals checked below come from the cascades in
  // the schema.
  ASSERT_EQ(exec_error(conn(), "DELETE FROM users WHERE id = 'u1'"), "");

  // The MCP tables are included although their definitions are not in the list above, because they
  // refer to users too. The client table is left out, as its row has no user.
  const char* const children[] = {"user_preferences",  "refresh_tokens", "user_profiles",   "notifications",
                                  "oauth_connections", "mcp_sessions",   "mcp_oauth_codes", "mcp_oauth_tokens"};
  for (const char* table : children) {
    // group_concat joins the user ids left in the table. The result "u2" proves both halves at
    // once: a failed cascade would leave both ids, and too wide a delete would give NULL.
    EXPECT_EQ(query_value(conn(), std::string("SELECT group_concat(user_id) FROM ") + table), "u2") << table;
  }
}

// SQLite sets foreign key enforcement per connection, so a connection opened without it would
// accept this row and would also skip the cascades tested above.
TEST_F(AccountsBehaviourTest, ARowOfAnUnknownUserIsRefused) {
  // Foreign keys are enforced on every connection the program uses.
  EXPECT_EQ(exec_error(conn(),
                       "INSERT INTO refresh_tokens (id, user_id, token_hash, expires_at) VALUES "
                       "('t1', 'nobody', 'h', 1)"),
            "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace vexo::db::schema_test
