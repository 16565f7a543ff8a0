// The schema as a whole: a fresh database holds exactly the expected objects, and a database left at an
// older version (by the migration runner or by the earlier tool's history) keeps its rows through the
// later rebuilds and data moves and ends with the same schema as a fresh one.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "db/schema_support.hpp"

namespace vexo::db::schema_test {
namespace {

// The test below compares this set for equality, so a migration that adds, drops or renames a
// table needs the same change here. The two full-text tables belong in it because SQLite lists a
// virtual table as an ordinary table. Their shadow tables, sqlite_sequence and _vexo_migrations
// are filtered out before the comparison and must stay out of the set.
const std::set<std::string> kUpgradeExpectedTables = {
    // accounts, preferences and system tables
    "users", "user_preferences", "refresh_tokens", "user_profiles", "notifications", "settings", "leads",
    "oauth_connections", "error_logs",
    // conversations
    "sessions", "chats", "chat_messages",
    // memory
    "memories", "memories_fts", "memory_chunks", "memory_chunks_fts", "memory_embeddings", "embedding_cache",
    // providers, models and agent personality
    "auth_profiles", "provider_models", "agent_profile", "personality_presets", "advisors",
    // automation
    "cron_jobs", "cron_history", "pending_tasks", "workflows", "workflow_tool_bindings", "workflow_runs",
    "workflow_activity_results", "roles", "role_workflows", "entity_config",
    // integrations, plugins, channels and apps
    "mcp_integrations", "mcp_integration_credentials", "plugin_registry", "plugin_settings", "mcp_server_registry",
    "mcp_sessions", "mcp_oauth_clients", "mcp_oauth_codes", "mcp_oauth_tokens", "channels", "channel_credentials",
    "channel_config", "channel_registry", "channel_skills", "dev_sideloaded_apps", "app_oauth_grants"};

// Both full-text indexes must agree with their content tables after any path through the migrations.
void upgrade_expect_fts_consistent(Connection& conn) {
  // FTS5 takes commands as inserts into a hidden column that has the table's own name, which is
  // why each name appears twice in the statement. The rank value 1 makes the check compare the
  // index with the external content table. Without it only the index's internal structure is
  // checked, and a row that a rebuild left unindexed would go unnoticed.
  for (const char* fts : {"memories_fts", "memory_chunks_fts"}) {
    // A disagreement comes back as an SQLite error, so an empty error string is the passing
    // result.
    EXPECT_EQ(exec_error(conn, std::string("INSERT INTO ") + fts + "(" + fts + ", rank) VALUES ('integrity-check', 1)"),
              "")
        << fts;
  }
}

// The schema of a database migrated from nothing: a copy of the build's migrated template.
std::vector<std::string> upgrade_fresh_schema() {
  // This database lives only for the call. The dump is returned by value and can be compared after
  // the database is gone.
  SchemaDatabase fresh;
  fresh.open_copy();
  // If the copy did not open, the empty list cannot equal the dump of a migrated database, so the
  // caller's comparison fails instead of passing by accident.
  if (!fresh.is_open()) return {};
  return schema_dump(fresh.conn());
}

// Adds nothing to its base fixture, which supplies the migrated database through conn().
class UpgradeWholeSchemaTest : public SchemaMigratedInPlaceTest {};

TEST_F(UpgradeWholeSchemaTest, FreshDatabaseHoldsExactlyTheExpectedTablesAndTriggers) {
  std::set<std::string> tables;
  // SQLite creates sqlite_sequence by itself once a table uses AUTOINCREMENT, and _vexo_migrations
  // is the runner's own record, so neither counts as part of the application's schema.
  for (const auto& row : query_rows(conn(),
                                    "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT IN "
                                    "('sqlite_sequence', '_vexo_migrations')")) {
    // Columns arrive as optional values. A NULL name would become an empty string, which is not in
    // the expected set and so fails the comparison.
    const std::string name = row[0].value_or("");
    // FTS5 keeps its index in shadow tables named after the virtual table.
    if (name.starts_with("memories_fts_") || name.starts_with("memory_chunks_fts_")) continue;
    tables.insert(name);
  }
  // Equality catches both directions: a table that is missing and a table nobody listed.
  EXPECT_EQ(tables, kUpgradeExpectedTables);
  // The inner query sorts the names before they are joined, so the string does not depend on the
  // order in which the migrations created the triggers. A rebuild that drops a table also drops
  // its triggers, and one that forgot to create them again would show up here.
  EXPECT_EQ(query_value(conn(),
                        "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type = "
                        "'trigger' ORDER BY name)"),
            "memories_ad,memories_ai,memories_au,memory_chunks_ad,memory_chunks_ai,memory_chunks_au");
  // A view left behind by a migration would not appear in the table list above, so views are
  // counted separately.
  EXPECT_EQ(query_value(conn(), "SELECT count(*) FROM sqlite_master WHERE type = 'view'"), "0");
}

TEST_F(UpgradeWholeSchemaTest, EveryMigrationIsRecordedUnderItsFileName) {
  const auto rows = query_rows(conn(), "SELECT version, name FROM _vexo_migrations ORDER BY version");
  // The count is one less than the highest version because the numbering has no 2: versions 1 to
  // 63 without 2 make 62 rows. The assertion also stops the test before front() and rows[1] touch
  // a result that is too short.
  ASSERT_EQ(rows.size(), 62u);
  EXPECT_EQ(rows.front(), (Row{"1", "0001_initial_schema.sql"}));
  EXPECT_EQ(rows[1], (Row{"3", "0003_notifications.sql"}));
  EXPECT_EQ(rows.back(), (Row{"63", "0063_memories_tacit_by_use.sql"}));
}

// One upgrade: a database built up to a version, the rows put into it, and what must hold after the
// later migrations ran.
struct UpgradeCase {
  // Also becomes the last part of the test's name, so it must be unique among the cases and made
  // of letters and digits only.
  const char* name;
  // The last migration applied before the setup runs. The setup and the refused statement must
  // therefore fit the schema as it stood at this version, while the checks must fit the final one.
  long version;
  // Several statements in one string. Any error in them ends the case before the upgrade starts.
  const char* setup;
  // Joining with || gives NULL as soon as one part is NULL, so the queries wrap nullable columns
  // in quote() or coalesce() to keep the rest of the row visible. Expected values can be derived
  // from the setup: created_at 172800 is two days of 86400 seconds after 1970-01-01, so day_marker
  // must be 1970-01-03.
  std::vector<std::pair<std::string, std::string>> checks;  // query of one value, expected value
  // Shows that the old rule really was in force, so that the acceptance afterwards proves a
  // change. Null skips the step.
  const char* refused_before = nullptr;                     // a statement the old schema refuses...
  // The text may equal the refused one, as for the second user's 'drink' key, or differ where a
  // column was renamed, as for roles, where code became kind. Null skips the step.
  const char* accepted_after = nullptr;                     // ...and its counterpart that the final schema accepts
};

// GoogleTest finds this overload through the argument's namespace and uses it to print the
// parameter. Without it a failure would show the raw bytes of the struct.
void PrintTo(const UpgradeCase& c, std::ostream* os) { *os << c.name << " from version " << c.version; }

// The setups mix rows that must survive with rows that must be left out. In
// SessionMessagesMoveIntoChats, s1 brings two messages because the role 'narrator' is dropped, s2
// brings one because its 'hello' at time 150 is already in the chat as old1, and s3 and s4 bring
// none because they have no usable name. That makes the three new messages with generated 32-digit
// ids that the case counts. The assistant message with NULL content arrives with empty text and
// its tool_calls intact.
const UpgradeCase kUpgradeCases[] = {
    {"AccountsFromFirstSchema",
     1,
     "INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', 'h');"
     "INSERT INTO user_preferences (user_id, theme) VALUES ('u1', 'dark');",
     {{"SELECT id || '|' || role || '|' || email FROM users", "u1|user|a@b.c"},
      {"SELECT theme || '|' || inapp_notifications FROM user_preferences", "dark|1"}}},
    {"MessagesGetTheirDayOnCompanionMode",
     8,
     "INSERT INTO chats (id) VALUES ('c1');"
     "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES ('m1', 'c1', 'user', 'x', 172800);",
     {{"SELECT day_marker || '|' || is_compacted || '|' || quote(tool_calls) || '|' || quote(user_id) "
       "FROM chat_messages JOIN chats ON chats.id = chat_id",
       "1970-01-03|0|NULL|NULL"}}},
    {"MemoriesKeepTheirIdsAndIndexThroughTheRebuilds",
     20,
     "INSERT INTO memories (id, namespace, key, value, tags, user_id) VALUES "
     "  (1, 'prefs', 'drink', 'green tea', 'beverage', 'u1'), (2, 'notes', 'pet', 'a quick fox', NULL, '');"
     "INSERT INTO memory_chunks (id, memory_id, chunk_index, text, start_line, end_line, user_id) VALUES "
     "  (7, 1, 0, 'green tea chunk', 3, 9, 'u1');"
     "INSERT INTO memory_embeddings (chunk_id, model, dimensions, embedding) VALUES (7, 'm', 2, x'0102');",
     {{"SELECT group_concat(id || ':' || key || '=' || value || '@' || user_id) FROM (SELECT * FROM memories ORDER BY "
       "id)",
       "1:drink=green tea@u1,2:pet=a quick fox@"},
      {"SELECT group_concat(rowid) FROM memories_fts WHERE memories_fts MATCH 'fox OR beverage'", "1,2"},
      {"SELECT start_char || '-' || end_char || ':' || memory_id || ':' || user_id FROM memory_chunks WHERE id = 7",
       "3-9:1:u1"},
      {"SELECT chunk_id || ':' || hex(embedding) FROM memory_embeddings", "7:0102"},
      {"SELECT group_concat(rowid) FROM memory_chunks_fts WHERE memory_chunks_fts MATCH 'chunk'", "7"}},
     // The same key for a second user: refused while UNIQUE(namespace, key) stands, stored after.
     "INSERT INTO memories (namespace, key, value, user_id) VALUES ('prefs', 'drink', 'coffee', 'u2')",
     "INSERT INTO memories (namespace, key, value, user_id) VALUES ('prefs', 'drink', 'coffee', 'u2')"},
    {"ChunksMoveFromLinesToCharacters",
     37,
     "INSERT INTO memory_chunks (id, memory_id, chunk_index, text, source, path, start_line, end_line, model, "
     "  user_id) VALUES (3, NULL, 2, 'transcript piece', 'session', 'chat/1', 10, 20, 'emb', 'u1');"
     "INSERT INTO memory_embeddings (id, chunk_id, model, dimensions, embedding) VALUES (5, 3, 'emb', 1, x'ff');",
     {{"SELECT quote(memory_id) || '|' || chunk_index || '|' || source || '|' || path || '|' || start_char || '|' || "
       "end_char || '|' || model || '|' || user_id FROM memory_chunks",
       "NULL|2|session|chat/1|10|20|emb|u1"},
      {"SELECT id || ':' || chunk_id FROM memory_embeddings", "5:3"},
      {"SELECT group_concat(rowid) FROM memory_chunks_fts WHERE memory_chunks_fts MATCH 'transcript'", "3"}}},
    {"SessionMessagesMoveIntoChats",
     44,
     "INSERT INTO sessions (id, name, created_at, updated_at) VALUES ('s1', 'agent:main', 86400, 90000), "
     "  ('s2', 'existing', 100, 200), ('s3', NULL, 1, 1), ('s4', '', 1, 1);"
     "INSERT INTO chats (id, title, created_at, updated_at) VALUES ('existing', 'Kept title', 5, 6);"
     "INSERT INTO chat_messages (id, chat_id, role, content, created_at) VALUES "
     "  ('old1', 'existing', 'user', 'hello', 150);"
     "INSERT INTO session_messages (session_id, role, content, tool_calls, token_estimate, created_at) VALUES "
     "  ('s1', 'user', 'hi there', NULL, 3, 86400),"
     "  ('s1', 'assistant', NULL, '[{\"id\":\"t\"}]', 5, 90000),"
     "  ('s1', 'narrator', 'bad role', NULL, 1, 90001),"
     "  ('s2', 'user', 'hello', NULL, 0, 150),"
     "  ('s2', 'assistant', 'new one', NULL, 0, 160),"
     "  ('s3', 'user', 'no name', NULL, 0, 1),"
     "  ('s4', 'user', 'empty name', NULL, 0, 1);",
     {{"SELECT group_concat(id || '|' || title || '|' || created_at || '|' || updated_at, ';') FROM "
       "(SELECT * FROM chats ORDER BY id)",
       "agent:main|Session: agent:main|86400|90000;existing|Kept title|5|6"},
      {"SELECT group_concat(role || '|' || content || '|' || coalesce(tool_calls, '-') || '|' || token_estimate || "
       "'|' || day_marker || '|' || quote(metadata), ';') FROM "
       "(SELECT * FROM chat_messages WHERE chat_id = 'agent:main' ORDER BY created_at)",
       "user|hi there|-|3|1970-01-02|NULL;assistant||[{\"id\":\"t\"}]|5|1970-01-02|NULL"},
      {"SELECT group_concat(content, ';') FROM (SELECT content FROM chat_messages WHERE chat_id = 'existing' "
       "ORDER BY created_at)",
       "hello;new one"},
      {"SELECT count(*) FROM chat_messages WHERE id != 'old1' AND length(id) = 32 AND NOT id GLOB '*[^0-9A-F]*'", "3"},
      {"SELECT count(*) FROM sqlite_master WHERE name = 'session_messages'", "0"}}},
    {"ModelRowsKeepTheirProfileAsProvider",
     46,
     "INSERT INTO auth_profiles (id, name, provider, api_key, created_at, updated_at) VALUES "
     "  ('prof1', 'main', 'anthropic', 'k', 1, 1);"
     "INSERT INTO provider_models (id, profile_id, model_id, display_name, is_default, context_window, input_price, "
     "  output_price, capabilities, created_at, updated_at) VALUES "
     "  ('pm1', 'prof1', 'model-a', 'Model A', 1, 200000, 3.5, 15.0, '[\"tools\"]', 10, 20);",
     {{"SELECT id || '|' || provider || '|' || model_id || '|' || display_name || '|' || is_active || '|' || "
       "is_default || '|' || context_window || '|' || input_price || '|' || output_price || '|' || capabilities || "
       "'|' || quote(kind) || '|' || preferred || '|' || quote(seeded_version) || '|' || created_at || '|' || "
       "updated_at FROM provider_models",
       "pm1|prof1|model-a|Model A|0|1|200000|3.5|15.0|[\"tools\"]|NULL|0|NULL|10|20"}}},
    {"WorkflowRunsSurviveBothRebuilds",
     51,
     "INSERT INTO workflows (id, name, definition, pakt_path) VALUES ('w1', 'flow', '{}', '/p');"
     "INSERT INTO workflow_runs (id, workflow_id, trigger_type, status, inputs, total_tokens_used, started_at, "
     "  completed_at) VALUES ('r1', 'w1', 'manual', 'completed', '{\"a\":1}', 42, 100, 200);"
     "INSERT INTO workflow_activity_results (run_id, activity_id, status, tokens_used, started_at) VALUES "
     "  ('r1', 'step1', 'completed', 42, 100);",
     {{"SELECT id || '|' || workflow_id || '|' || status || '|' || inputs || '|' || total_tokens_used || '|' || "
       "started_at || '|' || completed_at || '|' || quote(output) FROM workflow_runs",
       "r1|w1|completed|{\"a\":1}|42|100|200|NULL"},
      {"SELECT run_id || '|' || activity_id || '|' || tokens_used || '|' || attempts FROM workflow_activity_results",
       "r1|step1|42|1"},
      {"SELECT pakt_path FROM workflows", "/p"}},
     // A run of a role binding names no workflows row.
     "INSERT INTO workflow_runs (id, workflow_id, trigger_type) VALUES ('r2', 'role:x', 'schedule')",
     "INSERT INTO workflow_runs (id, workflow_id, trigger_type) VALUES ('r2', 'role:x', 'schedule')"},
    {"CronLastRunBecomesText",
     54,
     "INSERT INTO cron_jobs (name, schedule, last_run) VALUES ('a', '* * * * *', 86400), "
     "  ('b', '* * * * *', '2024-05-01 10:00:00'), ('c', '* * * * *', NULL);",
     {{"SELECT group_concat(name || '=' || coalesce(last_run, 'NULL') || ':' || typeof(last_run), ';') FROM "
       "(SELECT * FROM cron_jobs ORDER BY name)",
       "a=1970-01-02 00:00:00:text;b=2024-05-01 10:00:00:text;c=NULL:null"}}},
    {"RolesBecomeInstancesAndKeepTheirBindings",
     57,
     "INSERT INTO roles (id, code, name, description, role_md, frontmatter, pakt_path) VALUES "
     "  ('r1', 'writer', 'Writer', 'd', 'md', '{}', '/roles/w');"
     "INSERT INTO role_workflows (role_id, binding_name, trigger_type, trigger_config, description, inputs, "
     "  is_active, last_fired) VALUES ('r1', 'daily', 'schedule', '{\"cron\":\"0 9 * * *\"}', 'desc', '{}', 0, "
     "  '2024-01-01');",
     {{"SELECT id || '|' || kind || '|' || name || '|' || pakt_path FROM roles", "r1|writer|Writer|/roles/w"},
      {"SELECT id || '|' || role_id || '|' || binding_name || '|' || quote(workflow_ref) || '|' || "
       "quote(workflow_id) || '|' || trigger_type || '|' || trigger_config || '|' || description || '|' || inputs || "
       "'|' || is_active || '|' || last_fired || '|' || quote(emit) || '|' || quote(activities) FROM role_workflows",
       "1|r1|daily|''|NULL|schedule|{\"cron\":\"0 9 * * *\"}|desc|{}|0|2024-01-01|NULL|NULL"}},
     // A second instance of the same catalogue entry.
     "INSERT INTO roles (id, code, name, description, role_md, frontmatter) VALUES ('r2', 'writer', 'W', 'd', 'md', "
     "'{}')",
     "INSERT INTO roles (id, kind, name, description, role_md, frontmatter) VALUES ('r2', 'writer', 'W', 'd', 'md', "
     "'{}')"},
    {"PresetsBecomeSoulDocumentsAndTheAgentKeepsItsName",
     26,
     "UPDATE agent_profile SET name = 'Nova';",
     {{"SELECT count(*) FROM personality_presets WHERE id = 'custom'", "0"},
      {"SELECT count(*) FROM personality_presets WHERE system_prompt LIKE '# Soul%You are {name}, a %'", "5"},
      {"SELECT name FROM agent_profile", "Nova"}}},
};

// Carries no state of its own. Each case builds its own SchemaDatabase inside the test body, so
// cases do not affect one another.
class UpgradeTest : public ::testing::TestWithParam<UpgradeCase> {};

// The order matters: old schema, rows, refused statement, upgrade, checks, and the accepted
// statement last, because it writes a row that the checks must not see.
TEST_P(UpgradeTest, RowsSurviveAndTheSchemaEqualsAFreshOne) {
  const UpgradeCase& c = GetParam();
  SchemaDatabase db;
  // A fatal failure inside a helper only returns from that helper. The wrapper turns it into a
  // stop of the whole test, so no later step runs on a half-built database.
  ASSERT_NO_FATAL_FAILURE(db.build_up_to(c.version));
  // raw() is used up to the upgrade and conn() after it.
  ASSERT_EQ(exec_error(db.raw(), c.setup), "");
  if (c.refused_before != nullptr) {
    // Only the fact of the refusal is checked, not its message. A failed INSERT leaves no row
    // behind, so the checks after the upgrade still see just the rows from the setup.
    EXPECT_NE(exec_error(db.raw(), c.refused_before), "");
  }

  ASSERT_NO_FATAL_FAILURE(db.upgrade());
  // For the memories case the first check expects exactly ids 1 and 2. The 'coffee' row of
  // accepted_after would add a third, which is why that statement waits until the end.
  for (const auto& [query, expected] : c.checks) {
    EXPECT_EQ(query_value(db.conn(), query), expected) << query;
  }
  upgrade_expect_fts_consistent(db.conn());
  // Rows can survive while an index, a default or a trigger gets lost on the way, and comparing
  // the whole dump with that of a fresh database covers the schema side.
  EXPECT_EQ(schema_dump(db.conn()), upgrade_fresh_schema());
  // The total is the same from any starting version: the versions applied before the setup and
  // those applied by the upgrade add up to the full set, with none recorded twice.
  EXPECT_EQ(query_value(db.conn(), "SELECT count(*) FROM _vexo_migrations"), "62");
  if (c.accepted_after != nullptr) {
    EXPECT_EQ(exec_error(db.conn(), c.accepted_after), "");
  }
}

// The lambda names each instance after its case instead of its index, so adding a case in the
// middle of the array does not rename the others.
INSTANTIATE_TEST_SUITE_P(FromOlderVersions, UpgradeTest, ::testing::ValuesIn(kUpgradeCases),
                         [](const ::testing::TestParamInfo<UpgradeCase>& info) { return info.param.name; });

// The database file is built by hand at the path that db will use, then db.open() has to recognise
// the foreign history, take over its versions and run the remaining migrations.
TEST(UpgradeFromGooseHistoryTest, AdoptsTheRecordedVersionsAndAppliesOnlyTheRest) {
  SchemaDatabase db;
  // A database that the earlier tool brought to version 20: the Up sections ran, its own table recorded them.
  std::filesystem::create_directories(db.path().parent_path());
  {
    // This connection lives only in the inner block, so it is closed before db opens the same
    // file.
    auto conn = Connection::open(db.path().string());
    ASSERT_TRUE(conn.has_value()) << conn.error();
    for (const auto& file : migrations_up_to(20)) {
      // Only the Up part is run. Executing the whole file would also run its other sections.
      ASSERT_EQ(exec_error(*conn, migrate::up_section(file.content)), "") << file.name;
    }
    // The recursive query counts from 1 to 20 and skips 2, which gives 19 rows. With the extra row
    // for version 0 the table holds 20. The memories row goes in last, as data that the later
    // rebuilds must carry along.
    ASSERT_EQ(exec_error(*conn,
                         "CREATE TABLE goose_db_version (id INTEGER PRIMARY KEY AUTOINCREMENT, version_id INTEGER "
                         "NOT NULL, is_applied INTEGER NOT NULL, tstamp TIMESTAMP DEFAULT (datetime('now')));"
                         "INSERT INTO goose_db_version (version_id, is_applied) VALUES (0, 1);"
                         "WITH RECURSIVE v(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM v WHERE n < 20) "
                         "  INSERT INTO goose_db_version (version_id, is_applied) SELECT n, 1 FROM v WHERE n != 2;"
                         "INSERT INTO memories (namespace, key, value) VALUES ('notes', 'pet', 'a quick fox');"),
              "");
  }
  ASSERT_NO_FATAL_FAILURE(db.open());

  // Adopted versions get a name made from the number without leading zeros, not the file name. The
  // list starts at 1 and has no 2, so neither the version 0 row nor the gap was turned into a
  // migration.
  EXPECT_EQ(query_value(db.conn(),
                        "SELECT group_concat(name) FROM (SELECT name FROM _vexo_migrations WHERE version "
                        "<= 4 ORDER BY version)"),
            "1_goose_imported.sql,3_goose_imported.sql,4_goose_imported.sql");
  // Versions 1 to 20 without 2.
  EXPECT_EQ(query_value(db.conn(), "SELECT count(*) FROM _vexo_migrations WHERE name LIKE '%_goose_imported.sql'"),
            "19");
  // The first version after the adopted ones has its real file name, which shows that the runner
  // applied it itself.
  EXPECT_EQ(query_value(db.conn(), "SELECT name FROM _vexo_migrations WHERE version = 21"),
            "0021_fix_memories_unique.sql");
  // The 19 adopted versions and the 43 from 21 to 63 make 62.
  EXPECT_EQ(query_value(db.conn(), "SELECT count(*) FROM _vexo_migrations"), "62");
  // The old history table is read but keeps its 20 rows.
  EXPECT_EQ(query_value(db.conn(), "SELECT count(*) FROM goose_db_version"), "20");

  // The row written before the takeover is still found through the full-text index, under its
  // original rowid.
  EXPECT_EQ(query_value(db.conn(), "SELECT group_concat(rowid) FROM memories_fts WHERE memories_fts MATCH 'fox'"), "1");
  upgrade_expect_fts_consistent(db.conn());
  // goose_db_version is still in this database and a fresh one has no such table, so the two dumps
  // can be equal only if schema_dump leaves it out.
  EXPECT_EQ(schema_dump(db.conn()), upgrade_fresh_schema());
}

}  // namespace
}  // namespace vexo::db::schema_test
