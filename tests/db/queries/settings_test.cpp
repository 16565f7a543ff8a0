/*
 * Checks the single settings row, the settings kept per plugin and key, and the single agent
 * profile row. Most checks compare whole records with the expected ones, after copying in time
 * stamps that can't be known beforehand. Raw SQL sets stamps to 0 before a write where a refresh
 * has to show. The two update functions differ: update_settings creates a missing row and leaves
 * the stamp alone when nothing is present, while update_agent_profile creates no row and refreshes
 * the stamp even then.
 */
#include "db/queries/settings.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/migrated_db.hpp"

namespace vexo::db::queries {
namespace {

// The table defaults of the settings row, updated_at aside.
const SystemSettings kDefaultSettings{1, 0, 1, 0, 0, 30, 0, "", 0, 1, 0};

TEST(SettingsTest, FreshDatabaseHoldsTheDefaultRow) {
  // Taken before the database exists, because the row is stamped during migration. Together with
  // db.now() at the end it bounds the stamp from both sides.
  const auto before = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The lower bound only holds if the migrations run after the time above was taken, and not on a
  // database prepared earlier.
  test::MigratedDb db{test::MigrateInPlace{}};
  ASSERT_TRUE(db.ok());
  const auto got = get_settings(db.pool());
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->has_value());
  SystemSettings expected = kDefaultSettings;
  // Copied so that the equality covers the other fields; the range checks below cover the stamp
  // itself.
  expected.updated_at = (*got)->updated_at;
  EXPECT_EQ(**got, expected);
  // Written while migrating, which may take a while on a loaded machine.
  EXPECT_GE((*got)->updated_at, before);
  EXPECT_LE((*got)->updated_at, db.now());
}

// One update applied to a row of defaults, with the whole row expected afterwards.
struct SettingsUpdateCase {
  const char* name;
  SettingsUpdate update;
  SystemSettings expected;  // updated_at: 0 when it must stay as it was, else refreshed
};

// Edits a copy of the defaults, so a case spells out only the fields that differ from them.
SystemSettings settings_with(std::function<void(SystemSettings&)> change) {
  SystemSettings s = kDefaultSettings;
  change(s);
  return s;
}

// An updated_at of 1 is only a marker for "refreshed"; the test replaces it with the real stamp.
// Flags are given as bool and read back as 1 or 0. In the case with every value, a heartbeat
// interval of 0 replaces the default 30, so a present zero counts as a value and not as absent.
// The empty plugin name equals the default, so only the stamp moves there.
const SettingsUpdateCase kSettingsUpdateCases[] = {
    {"nothing present only ensures the row", {}, kDefaultSettings},
    {"two values", {.heartbeat_interval_minutes = 5, .developer_mode = true}, settings_with([](SystemSettings& s) {
       s.heartbeat_interval_minutes = 5;
       s.developer_mode = 1;
       s.updated_at = 1;
     })},
    {"every value",
     {true, false, true, true, 0, true, std::string("telegram"), true, false},
     {1, 1, 0, 1, 1, 0, 1, "telegram", 1, 0, 1}},
    {"a flag switched off", {.auto_approve_read = false}, settings_with([](SystemSettings& s) {
       s.auto_approve_read = 0;
       s.updated_at = 1;
     })},
    {"an empty plugin name is stored as empty text",
     {.comm_plugin = std::string()},
     settings_with([](SystemSettings& s) { s.updated_at = 1; })},
};

TEST(SettingsTest, UpdateWritesOnlyThePresentValues) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  for (const auto& c : kSettingsUpdateCases) {
    SCOPED_TRACE(c.name);
    // Start from the defaults with a stamp no statement writes, so a refresh shows.
    db.exec("DELETE FROM settings");
    // Naming only id and updated_at leaves the other columns to their table defaults, which is
    // what kDefaultSettings has to match.
    db.exec("INSERT INTO settings (id, updated_at) VALUES (1, 0)");
    ASSERT_TRUE(update_settings(db.pool(), c.update));
    const auto got = get_settings(db.pool());
    // The first test is for a successful query, the second for a row being there; the double
    // dereference below needs both.
    ASSERT_TRUE(got && got->has_value());
    SystemSettings expected = c.expected;
    // For a marker of 1 the real stamp must lie within 1 of now and is then copied into the
    // expected row. A marker of 0 stays, so the equality below demands that the stamp is still 0.
    if (expected.updated_at != 0) {
      EXPECT_NEAR((*got)->updated_at, db.now(), 1);
      expected.updated_at = (*got)->updated_at;
    }
    EXPECT_EQ(**got, expected);
  }
}

TEST(SettingsTest, ADeletedRowReadsAbsentAndIsRecreatedByTheNextUpdate) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // Makes the old row differ from the defaults: if any of it survived the delete, comm_plugin
  // would read 'slack' after the next update instead of empty text.
  db.exec("UPDATE settings SET comm_plugin = 'slack'");
  db.exec("DELETE FROM settings");
  const auto gone = get_settings(db.pool());
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());

  ASSERT_TRUE(update_settings(db.pool(), {.autonomous_mode = true}));
  const auto got = get_settings(db.pool());
  ASSERT_TRUE(got && got->has_value());
  SystemSettings expected = kDefaultSettings;
  expected.autonomous_mode = 1;
  expected.updated_at = (*got)->updated_at;
  EXPECT_EQ(**got, expected);
}

TEST(SettingsTest, PluginSettingIsInsertedThenReplacedInPlace) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // The test registers no plugin itself, so it depends on the migrated database already knowing
  // both plugins used here. For an unknown plugin the write would fail, as the next test shows.
  const auto before = get_plugin_setting(db.pool(), "corvanet", "bot_id");
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->has_value());

  ASSERT_TRUE(set_plugin_setting(db.pool(), "corvanet", "bot_id", "first"));
  const auto first_id = db.text("SELECT id FROM plugin_settings");
  ASSERT_TRUE(first_id);
  // The caller passes no id, so it is generated on insert, as 32 hex digits.
  EXPECT_EQ(first_id->size(), 32u);
  EXPECT_EQ(first_id->find_first_not_of("0123456789ABCDEFabcdef"), std::string::npos);

  // The zero stamp lets the refresh show. One row with the same id afterwards means the value was
  // replaced in place and not deleted and inserted anew.
  db.exec("UPDATE plugin_settings SET updated_at = 0");
  ASSERT_TRUE(set_plugin_setting(db.pool(), "corvanet", "bot_id", "second"));
  EXPECT_EQ(db.int64("SELECT count(*) FROM plugin_settings"), 1);
  EXPECT_EQ(db.text("SELECT id FROM plugin_settings"), first_id);
  EXPECT_NEAR(*db.int64("SELECT updated_at FROM plugin_settings"), db.now(), 1);
  EXPECT_EQ(get_plugin_setting(db.pool(), "corvanet", "bot_id").value(), "second");

  // Keys and plugins are kept apart; lookups are exact.
  ASSERT_TRUE(set_plugin_setting(db.pool(), "slack", "bot_id", "slack-value"));
  ASSERT_TRUE(set_plugin_setting(db.pool(), "corvanet", "other", ""));
  EXPECT_EQ(get_plugin_setting(db.pool(), "corvanet", "bot_id").value(), "second");
  EXPECT_EQ(get_plugin_setting(db.pool(), "slack", "bot_id").value(), "slack-value");
  // A stored empty value reads as empty text, while a setting that was never written reads as
  // nullopt.
  EXPECT_EQ(get_plugin_setting(db.pool(), "corvanet", "other").value(), "");
  // Plugin names and keys differing only in case find nothing, and that is not an error.
  EXPECT_EQ(get_plugin_setting(db.pool(), "Corvanet", "bot_id").value(), std::nullopt);
  EXPECT_EQ(get_plugin_setting(db.pool(), "corvanet", "BOT_ID").value(), std::nullopt);
}

TEST(SettingsTest, PluginSettingOfAnUnregisteredPluginFailsAndWritesNothing) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  const auto set = set_plugin_setting(db.pool(), "nobody", "bot_id", "x");
  ASSERT_FALSE(set);
  // An unknown plugin surfaces as a missing plugin_id, not as a foreign key error. Reading for the
  // same unknown name below succeeds and finds nothing.
  EXPECT_EQ(set.error(), common::AppError::database("NOT NULL constraint failed: plugin_settings.plugin_id"));
  EXPECT_EQ(db.int64("SELECT count(*) FROM plugin_settings"), 0);
  EXPECT_EQ(get_plugin_setting(db.pool(), "nobody", "bot_id").value(), std::nullopt);
}

// The table defaults of a newly ensured agent profile, time stamps aside.
const AgentProfile kDefaultAgentProfile{
    1,  "Vexo", "balanced",   std::nullopt, "neutral", "adaptive", "moderate", "adaptive", "moderate", "",
    "", "",     std::nullopt, "",           "",        "",         "",         "",         0,          0};

TEST(SettingsTest, EnsureAgentProfileCreatesOnceAndNeverChangesIt) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // A migrated database already has a profile row, so it is removed to let ensure create one.
  db.exec("DELETE FROM agent_profile");
  const auto gone = get_agent_profile(db.pool());
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());

  ASSERT_TRUE(ensure_agent_profile(db.pool()));
  const auto created = get_agent_profile(db.pool());
  ASSERT_TRUE(created && created->has_value()) << (created ? "absent" : created.error().message());
  AgentProfile expected = kDefaultAgentProfile;
  expected.created_at = (*created)->created_at;
  expected.updated_at = (*created)->updated_at;
  EXPECT_NEAR(expected.created_at, db.now(), 1);
  // A new row gets the same value for both stamps.
  EXPECT_EQ(expected.updated_at, expected.created_at);
  EXPECT_EQ(**created, expected);

  // The changed name reveals a second ensure that rewrites the row, since that would bring back
  // the default name.
  ASSERT_TRUE(update_agent_profile(db.pool(), {.name = std::string("Nova")}));
  ASSERT_TRUE(ensure_agent_profile(db.pool()));
  EXPECT_EQ(db.int64("SELECT count(*) FROM agent_profile"), 1);
  EXPECT_EQ(get_agent_profile(db.pool())->value().name, "Nova");
}

TEST(SettingsTest, UpdateAgentProfileKeepsAbsentValuesAndStoresEmptyText) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  // Two columns get text so that both outcomes can be seen: custom_personality is later
  // overwritten with empty text, while role is left out of the update and must stay 'helper'.
  db.exec("UPDATE agent_profile SET custom_personality = 'calm', role = 'helper', updated_at = 0");
  const auto before = get_agent_profile(db.pool());
  ASSERT_TRUE(before && before->has_value());

  // Nothing present: only updated_at moves.
  ASSERT_TRUE(update_agent_profile(db.pool(), {}));
  auto after = get_agent_profile(db.pool());
  ASSERT_TRUE(after && after->has_value());
  // Unlike update_settings, an update with nothing present still moves the stamp here, from 0 to
  // now.
  EXPECT_NEAR((*after)->updated_at, db.now(), 1);
  // This expected row is carried on into the second update, so fields that neither update names
  // are compared both times.
  AgentProfile expected = **before;
  expected.updated_at = (*after)->updated_at;
  EXPECT_EQ(**after, expected);

  AgentProfileUpdate update;
  // An empty string is a present value and replaces 'calm'; only a field left unset keeps its
  // column.
  update.custom_personality = "";
  update.vibe = "sunny";
  update.quiet_hours_start = "22:00";
  update.quiet_hours_end = "07:00";
  ASSERT_TRUE(update_agent_profile(db.pool(), update));
  after = get_agent_profile(db.pool());
  ASSERT_TRUE(after && after->has_value());
  expected.custom_personality = "";
  expected.vibe = "sunny";
  expected.quiet_hours_start = "22:00";
  expected.quiet_hours_end = "07:00";
  expected.updated_at = (*after)->updated_at;
  EXPECT_EQ(**after, expected);
  EXPECT_EQ((*after)->role, "helper");
}

TEST(SettingsTest, UpdateAgentProfileWithoutARowSucceedsAndCreatesNothing) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  db.exec("DELETE FROM agent_profile");
  // An UPDATE that matches no row is a success in SQLite, so the result can't tell the caller that
  // nothing was stored. The row has to be ensured first.
  EXPECT_TRUE(update_agent_profile(db.pool(), {.name = std::string("Nova")}));
  EXPECT_EQ(db.int64("SELECT count(*) FROM agent_profile"), 0);
}

TEST(SettingsTest, RowsThatDoNotFitTheirRecordFailTheRead) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  db.exec("UPDATE settings SET heartbeat_interval_minutes = 'often'");
  // error_of reduces a result to its optional error, which can be compared without unpacking the
  // value.
  EXPECT_EQ(test::error_of(get_settings(db.pool())),
            common::AppError::database("Invalid column type Text at index: 5, name: heartbeat_interval_minutes"));
  // SQLite doesn't convert a blob to text on storing it, so the value keeps its class and the
  // strict read refuses it.
  db.exec("UPDATE agent_profile SET name = x'00'");
  EXPECT_EQ(test::error_of(get_agent_profile(db.pool())),
            common::AppError::database("Invalid column type Blob at index: 1, name: name"));
}

TEST(SettingsTest, EveryOperationReportsSqliteFailures) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  db.exec("DROP TABLE settings");
  db.exec("DROP TABLE plugin_settings");
  db.exec("DROP TABLE agent_profile");
  const auto& pool = db.pool();
  // Wrapping each call so that it yields an optional error lets functions with different result
  // types share one list. The updates with nothing present still reach their table, so they fail
  // like the others.
  const std::vector<std::pair<const char*, std::function<std::optional<common::AppError>()>>> ops = {
      {"get settings", [&] { return test::error_of(get_settings(pool)); }},
      {"update settings, nothing present", [&] { return test::error_of(update_settings(pool, {})); }},
      {"get plugin setting", [&] { return test::error_of(get_plugin_setting(pool, "corvanet", "k")); }},
      {"set plugin setting", [&] { return test::error_of(set_plugin_setting(pool, "corvanet", "k", "v")); }},
      {"ensure agent profile", [&] { return test::error_of(ensure_agent_profile(pool)); }},
      {"get agent profile", [&] { return test::error_of(get_agent_profile(pool)); }},
      {"update agent profile", [&] { return test::error_of(update_agent_profile(pool, {})); }},
  };
  // Entry i names the table that ops[i] fails on. Both lists must keep the same order and length,
  // so a new operation needs an entry in each.
  const char* tables[] = {"settings",      "settings",      "plugin_settings", "plugin_settings",
                          "agent_profile", "agent_profile", "agent_profile"};
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(ops[i].first);
    EXPECT_EQ(ops[i].second(), common::AppError::database(std::string("no such table: ") + tables[i]));
  }
}

}  // namespace
}  // namespace vexo::db::queries
