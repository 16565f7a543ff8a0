/*
 * Checks how the effective settings of one entity are worked out from global defaults and an
 * optional database row. EntityConfig::resolve is a pure merge here: each case passes a row, a
 * global interval, global permissions and default content, and compares the whole result,
 * including which fields are listed as overridden. The later tests cover the JSON form, the strict
 * permission parser, and gather_entity_defaults, which reads the global side from the settings
 * table, the user profile and HEARTBEAT.md. Those last tests need a migrated database and the
 * VEXO_DATA_DIR directory.
 */
#include "server/chat/entity_config.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "support/migrated_db.hpp"

namespace vexo::server {
namespace {

using EntityRow = db::queries::EntityConfig;

// Only the key is set; every override column stays empty, so each case turns on just the columns
// it is about.
EntityRow entity_row() {
  EntityRow row;
  row.entity_type = "role";
  row.entity_id = "r1";
  return row;
}

struct EntityResolveCase {
  const char* name;
  std::optional<EntityRow> row;
  std::int64_t global_interval;
  std::map<std::string, bool> global_permissions;
  EntityConfig expected;  // entity type, id and the default content are filled in by the test
};

// Builds the result for a row that overrides nothing. The content matches the default that the
// resolve test passes in, and both grants start as inherit; cases then change the fields their row
// touches.
EntityConfig entity_expected(bool enabled, std::int64_t interval, std::map<std::string, bool> permissions = {}) {
  EntityConfig config;
  config.heartbeat_enabled = enabled;
  config.heartbeat_interval_minutes = interval;
  config.heartbeat_content = "Check the calendar.";
  config.permissions = std::move(permissions);
  config.resource_grants = {{"browser", "inherit"}, {"screen", "inherit"}};
  return config;
}

std::vector<EntityResolveCase> entity_resolve_cases() {
  std::vector<EntityResolveCase> cases;
  cases.push_back({"no row: everything inherited",
                   std::nullopt,
                   30,
                   {{"web", false}},
                   entity_expected(true, 30, {{"web", false}})});
  // Without a row the enabled flag follows from the interval: 30 gives true, 0 and -5 give false.
  // The interval itself is passed on unchanged, even when negative.
  cases.push_back({"no row, interval 0", std::nullopt, 0, {}, entity_expected(false, 0)});
  cases.push_back({"no row, negative interval", std::nullopt, -5, {}, entity_expected(false, -5)});
  cases.push_back({"row with every override unset", entity_row(), 30, {}, entity_expected(true, 30)});
  {
    // The switch and the interval are separate: the row turns the heartbeat off, yet the global 30
    // is kept and only heartbeatEnabled is listed.
    EntityRow row = entity_row();
    row.heartbeat_enabled = 0;
    EntityConfig expected = entity_expected(false, 30);
    expected.overrides = {"heartbeatEnabled"};
    cases.push_back({"heartbeat switched off by the row", row, 30, {}, expected});
  }
  {
    // The global interval of 0 would mean disabled, so the true here can only come from the row's
    // 7. The row's flag also wins over its own interval of -1.
    EntityRow row = entity_row();
    row.heartbeat_enabled = 7;
    row.heartbeat_interval_minutes = -1;  // no range check
    EntityConfig expected = entity_expected(true, -1);
    expected.overrides = {"heartbeatEnabled", "heartbeatIntervalMinutes"};
    cases.push_back({"non-zero enables, interval taken as stored", row, 0, {}, expected});
  }
  {
    // An empty string is a real value for the content, unlike a column that is not set.
    EntityRow row = entity_row();
    row.heartbeat_content = "";
    EntityConfig expected = entity_expected(true, 30);
    expected.heartbeat_content = "";
    expected.overrides = {"heartbeatContent"};
    cases.push_back({"empty content overrides the file", row, 30, {}, expected});
  }
  {
    // A window needs both ends. With just one, the result has no window and heartbeatWindow is not
    // listed as an override.
    EntityRow row = entity_row();
    row.heartbeat_window_start = "09:00";
    cases.push_back({"window start without end", row, 30, {}, entity_expected(true, 30)});
  }
  {
    EntityRow row = entity_row();
    row.heartbeat_window_end = "17:00";
    cases.push_back({"window end without start", row, 30, {}, entity_expected(true, 30)});
  }
  {
    // Presence is what counts, not content: an empty end still completes the pair, and neither the
    // format nor the order of the times is checked.
    EntityRow row = entity_row();
    row.heartbeat_window_start = "22:00";
    row.heartbeat_window_end = "";
    EntityConfig expected = entity_expected(true, 30);
    expected.heartbeat_window = HeartbeatWindow{"22:00", ""};
    expected.overrides = {"heartbeatWindow"};
    cases.push_back({"window taken as stored", row, 30, {}, expected});
  }
  {
    // The merge goes key by key: web keeps the global false because the row doesn't name it, while
    // desktop changes from true to false.
    EntityRow row = entity_row();
    row.permissions = R"({"desktop": false})";
    EntityConfig expected = entity_expected(true, 30, {{"web", false}, {"desktop", false}});
    expected.overrides = {"permissions"};
    cases.push_back({"row permissions laid over global", row, 30, {{"web", false}, {"desktop", true}}, expected});
  }
  {
    EntityRow row = entity_row();
    row.permissions = "{}";
    EntityConfig expected = entity_expected(true, 30, {{"web", true}});
    expected.overrides = {"permissions"};
    cases.push_back({"empty permission object still overrides", row, 30, {{"web", true}}, expected});
  }
  // One bad value discards the whole text. In the first entry desktop is a proper boolean, but web
  // is a string, so desktop doesn't appear in the result either, and permissions is not listed as
  // overridden.
  const char* unusable_permissions[] = {
      R"({"desktop": false, "web": "no"})", "[true]", "not json", "null", R"({"web": 1})", ""};
  for (const char* text : unusable_permissions) {
    EntityRow row = entity_row();
    row.permissions = text;
    cases.push_back(
        {"unusable permissions ignored whole", row, 30, {{"web", true}}, entity_expected(true, 30, {{"web", true}})});
  }
  {
    // Grant values may be any string, so "sometimes" is kept, and a key outside the two defaults,
    // such as camera, is added.
    EntityRow row = entity_row();
    row.resource_grants = R"({"screen": "deny", "camera": "allow", "browser": "sometimes"})";
    EntityConfig expected = entity_expected(true, 30);
    expected.resource_grants = {{"screen", "deny"}, {"browser", "sometimes"}, {"camera", "allow"}};
    expected.overrides = {"resourceGrants"};
    cases.push_back({"grants laid over the two defaults", row, 30, {}, expected});
  }
  {
    // The boolean for browser rejects the object as a whole, so screen stays inherit despite its
    // valid "deny".
    EntityRow row = entity_row();
    row.resource_grants = R"({"screen": "deny", "browser": true})";
    cases.push_back({"unusable grants ignored whole", row, 30, {}, entity_expected(true, 30)});
  }
  {
    // For the model preference an empty string counts as not set, the opposite of the heartbeat
    // content.
    EntityRow row = entity_row();
    row.model_preference = "";
    row.personality_snippet = "Be brief.";
    EntityConfig expected = entity_expected(true, 30);
    expected.personality_snippet = "Be brief.";
    expected.overrides = {"personalitySnippet"};
    cases.push_back({"empty preference is unset, snippet set", row, 30, {}, expected});
  }
  {
    EntityRow row = entity_row();
    row.model_preference = "anthropic/claude-x";
    EntityConfig expected = entity_expected(true, 30);
    expected.model_preference = "anthropic/claude-x";
    expected.overrides = {"modelPreference"};
    cases.push_back({"model preference", row, 30, {}, expected});
  }
  return cases;
}

TEST(EntityConfigResolve, RowValuesOverrideGlobalsFieldByField) {
  // The reference is not const because the loop fills in the entity type and id, which are the
  // same for each case.
  for (EntityResolveCase& c : entity_resolve_cases()) {
    SCOPED_TRACE(c.name);
    c.expected.entity_type = "role";
    c.expected.entity_id = "r1";
    const EntityConfig resolved =
        EntityConfig::resolve("role", "r1", c.row, c.global_interval, c.global_permissions, "Check the calendar.");
    EXPECT_EQ(resolved, c.expected) << nlohmann::json(resolved).dump();
  }
}

TEST(EntityConfigResolve, JsonFormCarriesElevenKeysWithNulls) {
  const EntityConfig bare = EntityConfig::resolve("main", "main", std::nullopt, 30, {{"web", false}}, "hb");
  // Comparing whole objects also catches an extra key. Unset values appear as null rather than
  // being left out, and no overrides gives an empty object, not an array.
  EXPECT_EQ(nlohmann::json(bare), nlohmann::json::parse(R"({
    "entityType": "main", "entityId": "main", "heartbeatEnabled": true, "heartbeatIntervalMinutes": 30,
    "heartbeatContent": "hb", "heartbeatWindow": null, "permissions": {"web": false},
    "resourceGrants": {"screen": "inherit", "browser": "inherit"}, "modelPreference": null,
    "personalitySnippet": null, "overrides": {}})"));

  EntityRow row = entity_row();
  row.heartbeat_window_start = "08:30";
  row.heartbeat_window_end = "18:00";
  row.model_preference = "m";
  row.personality_snippet = "p";
  const EntityConfig set = EntityConfig::resolve("role", "r1", row, 15, {}, "");
  const nlohmann::json json(set);
  // The window becomes a two-element array of start and end, and overrides becomes an object with
  // true for each overridden field.
  EXPECT_EQ(json["heartbeatWindow"], nlohmann::json::parse(R"(["08:30", "18:00"])"));
  EXPECT_EQ(json["modelPreference"], "m");
  EXPECT_EQ(json["personalitySnippet"], "p");
  EXPECT_EQ(json["permissions"], nlohmann::json::object());
  EXPECT_EQ(json["overrides"],
            nlohmann::json::parse(R"({"heartbeatWindow": true, "modelPreference": true, "personalitySnippet": true})"));
}

// An empty object parses to an empty map, not to nothing. That difference is what lets a row
// holding "{}" count as an override while unusable text does not.
TEST(EntityConfigResolve, PermissionMapsAreObjectsOfBooleansOnly) {
  const std::pair<const char*, std::optional<std::map<std::string, bool>>> cases[] = {
      {R"({"web": false, "memory": true})", std::map<std::string, bool>{{"memory", true}, {"web", false}}},
      {"{}", std::map<std::string, bool>{}},
      {R"({"web": "false"})", std::nullopt},
      {R"({"web": null})", std::nullopt},
      {"[]", std::nullopt},
      {"true", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_bool_map(text), expected) << text;
}

TEST(EntityDefaults, GathersSettingsProfileAndHeartbeatFile) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  db.exec("UPDATE settings SET heartbeat_interval_minutes = 45");
  db.exec("INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', '')");
  db.exec("INSERT INTO user_profiles (user_id, created_at, updated_at, tool_permissions) VALUES ('u1', 0, 0, ?1)",
          std::string(R"({"web": false})"));
  const char* data_dir = std::getenv("VEXO_DATA_DIR");
  ASSERT_NE(data_dir, nullptr);
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // defaults are gathered. Its spaces and line break must come back untouched.
  std::ofstream(std::filesystem::path(data_dir) / "HEARTBEAT.md") << "  Look around.\n";

  const auto defaults = gather_entity_defaults(db.pool());
  ASSERT_TRUE(defaults) << defaults.error().message();
  EXPECT_EQ(*defaults, (EntityDefaults{45, {{"web", false}}, "  Look around.\n"}));
}

TEST(EntityDefaults, MissingSourcesGiveEmptyDefaults) {
  struct Case {
    const char* name;
    const char* setup_sql;  // run before gathering
    std::optional<std::string> heartbeat_file;
    EntityDefaults expected;
  };
  // A missing settings row gives interval 0, whereas the migrated row gives 30. An unusable
  // profile or heartbeat file costs only its own part; the interval still arrives.
  const Case cases[] = {
      {"no settings row, no profile, no file", "DELETE FROM settings", std::nullopt, {0, {}, ""}},
      {"default settings row", "", std::nullopt, {30, {}, ""}},
      {"profile permissions not booleans",
       "INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', ''); "
       "INSERT INTO user_profiles (user_id, created_at, updated_at, tool_permissions) "
       "VALUES ('u1', 0, 0, '{\"web\": \"off\"}')",
       std::string("x"),
       {30, {}, "x"}},
      {"profile permissions NULL",
       "INSERT INTO users (id, email, password_hash) VALUES ('u1', 'a@b.c', ''); "
       "INSERT INTO user_profiles (user_id, created_at, updated_at, tool_permissions) VALUES ('u1', 0, 0, NULL)",
       std::nullopt,
       {30, {}, ""}},
      {"profile table unreadable", "DROP TABLE user_profiles", std::nullopt, {30, {}, ""}},
      {"heartbeat file not UTF-8", "", std::string("caf\xe9"), {30, {}, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh database and no HEARTBEAT.md from an earlier one: the NULL case
    // expects empty content right after a case that wrote "x".
    test::MigratedDb db;
    ASSERT_TRUE(db.ok());
    EXPECT_EQ(db.batch(c.setup_sql), "");
    if (c.heartbeat_file) {
      std::ofstream(std::filesystem::path(std::getenv("VEXO_DATA_DIR")) / "HEARTBEAT.md") << *c.heartbeat_file;
    }
    const auto defaults = gather_entity_defaults(db.pool());
    ASSERT_TRUE(defaults) << defaults.error().message();
    EXPECT_EQ(*defaults, c.expected);
  }
}

// Dropping the table is different from deleting its row: the missing row still succeeds with
// interval 0, but a query that cannot run is returned as a Database error.
TEST(EntityDefaults, UnreadableSettingsIsTheOneFailure) {
  test::MigratedDb db;
  ASSERT_TRUE(db.ok());
  EXPECT_EQ(db.batch("DROP TABLE settings"), "");
  const auto defaults = gather_entity_defaults(db.pool());
  ASSERT_FALSE(defaults);
  EXPECT_EQ(defaults.error().kind(), common::AppError::Kind::Database);
}

}  // namespace
}  // namespace vexo::server
