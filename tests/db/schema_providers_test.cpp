// Provider, model and personality tables of a freshly migrated database: their shape, the seeded agent
// profile, presets and advisors, and the constraints the profile and catalogue code rely on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "db/schema_support.hpp"

namespace vexo::db::schema_test {
namespace {

// Checks five tables at three levels: declared shape, rows written by the migrations, and what
// SQLite accepts or refuses. The specs below feed a parameterised suite that opens a copy of the
// migrated template per table and hands it to expect_table. Seed tests migrate a new file on the
// spot and compare whole result sets; long Markdown texts are first cut into sections by the small
// helpers in between. Behaviour tests write to their own template copy, so no insert reaches
// another case. This string must stay defined above the specs, because globals in one source file
// are initialised in order of definition.
const std::string kProvidersNow = "strftime('%s', 'now')";

// Each column is rendered to text and compared in order, so {"priority", "INTEGER", kNullable,
// "0", 0} must read back as "priority INTEGER DEFAULT 0". Defaults are SQL text: "''" is a
// declared empty string, std::nullopt no default at all. The ids are kNullable because SQLite
// reports a primary key as NOT NULL only when it is declared so. Index order is free, and an empty
// index name stands for a UNIQUE constraint. CHECK constraints are not compared here; the
// agent_profile one is exercised by an insert further down.
const TableSpec kProviderTables[] = {
    {"auth_profiles",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"provider", "TEXT", kNotNull, std::nullopt, 0},
         {"api_key", "TEXT", kNotNull, std::nullopt, 0},
         {"model", "TEXT", kNullable, std::nullopt, 0},
         {"base_url", "TEXT", kNullable, std::nullopt, 0},
         {"priority", "INTEGER", kNullable, "0", 0},
         {"is_active", "INTEGER", kNullable, "1", 0},
         {"cooldown_until", "INTEGER", kNullable, std::nullopt, 0},
         {"last_used_at", "INTEGER", kNullable, std::nullopt, 0},
         {"usage_count", "INTEGER", kNullable, "0", 0},
         {"error_count", "INTEGER", kNullable, "0", 0},
         {"metadata", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"updated_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"auth_type", "TEXT", kNullable, "'api_key'", 0},
     },
     {{"idx_auth_profiles_provider", kPlain, "provider, is_active"},
      {"idx_auth_profiles_priority", kPlain, "provider, priority DESC, is_active"},
      {"idx_auth_profiles_auth_type", kPlain, "provider, auth_type, priority DESC, is_active"}},
     {}},
    {"provider_models",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"provider", "TEXT", kNotNull, std::nullopt, 0},
         {"model_id", "TEXT", kNotNull, std::nullopt, 0},
         {"display_name", "TEXT", kNotNull, std::nullopt, 0},
         {"is_active", "INTEGER", kNullable, "1", 0},
         {"is_default", "INTEGER", kNullable, "0", 0},
         {"context_window", "INTEGER", kNullable, std::nullopt, 0},
         {"input_price", "REAL", kNullable, std::nullopt, 0},
         {"output_price", "REAL", kNullable, std::nullopt, 0},
         {"capabilities", "TEXT", kNullable, std::nullopt, 0},
         {"kind", "TEXT", kNullable, std::nullopt, 0},
         {"preferred", "INTEGER", kNullable, "0", 0},
         {"seeded_version", "TEXT", kNullable, std::nullopt, 0},
         {"created_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"updated_at", "INTEGER", kNotNull, std::nullopt, 0},
     },
     {{"", kUnique, "provider, model_id"},
      {"idx_provider_models_provider", kPlain, "provider, is_active"},
      {"idx_provider_models_default", kPlain, "provider, is_default"}},
     {}},
    {"agent_profile",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, "'Vexo'", 0},
         {"personality_preset", "TEXT", kNullable, "'balanced'", 0},
         {"custom_personality", "TEXT", kNullable, std::nullopt, 0},
         {"voice_style", "TEXT", kNullable, "'neutral'", 0},
         {"response_length", "TEXT", kNullable, "'adaptive'", 0},
         {"emoji_usage", "TEXT", kNullable, "'moderate'", 0},
         {"formality", "TEXT", kNullable, "'adaptive'", 0},
         {"proactivity", "TEXT", kNullable, "'moderate'", 0},
         {"created_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"updated_at", "INTEGER", kNotNull, std::nullopt, 0},
         {"emoji", "TEXT", kNullable, "''", 0},
         {"creature", "TEXT", kNullable, "''", 0},
         {"vibe", "TEXT", kNullable, "''", 0},
         {"avatar", "TEXT", kNullable, "''", 0},
         {"agent_rules", "TEXT", kNullable, "''", 0},
         {"tool_notes", "TEXT", kNullable, "''", 0},
         {"role", "TEXT", kNullable, std::nullopt, 0},
         {"quiet_hours_start", "TEXT", kNotNull, "''", 0},
         {"quiet_hours_end", "TEXT", kNotNull, "''", 0},
     },
     {},
     {}},
    {"personality_presets",
     {
         {"id", "TEXT", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"description", "TEXT", kNullable, std::nullopt, 0},
         {"system_prompt", "TEXT", kNotNull, std::nullopt, 0},
         {"icon", "TEXT", kNullable, std::nullopt, 0},
         {"display_order", "INTEGER", kNullable, "0", 0},
     },
     {},
     {}},
    {"advisors",
     {
         {"id", "INTEGER", kNullable, std::nullopt, 1},
         {"name", "TEXT", kNotNull, std::nullopt, 0},
         {"role", "TEXT", kNotNull, "'general'", 0},
         {"description", "TEXT", kNotNull, "''", 0},
         {"priority", "INTEGER", kNotNull, "10", 0},
         {"enabled", "INTEGER", kNotNull, "1", 0},
         {"memory_access", "INTEGER", kNotNull, "0", 0},
         {"persona", "TEXT", kNotNull, "''", 0},
         {"timeout_seconds", "INTEGER", kNotNull, "30", 0},
         {"created_at", "INTEGER", kNotNull, kProvidersNow, 0},
         {"updated_at", "INTEGER", kNotNull, kProvidersNow, 0},
     },
     {{"", kUnique, "name"}},
     {},
     true},
};

// A suite of its own lets the instantiation below attach just this file's tables to the shared
// fixture.
class ProvidersSchemaTest : public SchemaTableTest {};

TEST_P(ProvidersSchemaTest, TableHasItsDefinition) { expect_table(conn(), GetParam()); }

// The generator names each case after its table, as in
// Tables/ProvidersSchemaTest.TableHasItsDefinition/advisors, so table names in the array must be
// unique and limited to letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Tables, ProvidersSchemaTest, ::testing::ValuesIn(kProviderTables), table_case_name);

// A Markdown text cut into its headings and the lines under each.
struct ProvidersSection {
  std::string heading;  // with its leading '#' characters
  // Blank lines are left out, so lines[0] is the first real text even when an empty line follows
  // the heading.
  std::vector<std::string> lines;
};

// Makes a flat list in document order. "# Soul", a blank line, "You are", "## Identity", "- a"
// gives two sections: "# Soul" with one line and "## Identity" with one line. Empty text gives an
// empty list, so callers check the size before indexing.
std::vector<ProvidersSection> providers_sections(const std::string& text) {
  std::vector<ProvidersSection> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The number of '#' characters does not matter: a sub-heading starts a sibling section and
    // ends the one before it.
    if (line.starts_with("#")) {
      out.push_back({line, {}});
    } else if (!out.empty() && !line.empty()) {
      // Text ahead of the first heading has no section to go to and is dropped, which the
      // out.empty() test ensures before back() is used.
      out.back().lines.push_back(line);
    }
  }
  return out;
}

std::vector<std::string> providers_headings(const std::vector<ProvidersSection>& sections) {
  std::vector<std::string> out;
  for (const auto& s : sections) out.push_back(s.heading);
  return out;
}

// The prefix must sit at the very start of a line, so an indented "- " bullet is not counted.
std::size_t providers_count_prefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.starts_with(prefix) ? 1 : 0;
  return n;
}

// The seeded rows are stamped while migrating.
class ProvidersSeedTest : public SchemaMigratedInPlaceTest {};

// With no WHERE clause, a second profile row would fail the comparison too. std::nullopt and ""
// are distinct: custom_personality and role must be NULL, while emoji through tool_notes must be
// empty strings.
TEST_F(ProvidersSeedTest, AgentProfileRowHasTheDefaults) {
  EXPECT_EQ(query_rows(conn(),
                       "SELECT id, name, personality_preset, custom_personality, voice_style, response_length, "
                       "emoji_usage, formality, proactivity, emoji, creature, vibe, avatar, agent_rules, tool_notes, "
                       "role, quiet_hours_start, quiet_hours_end FROM agent_profile"),
            (std::vector<Row>{{"1", "Vexo", "balanced", std::nullopt, "neutral", "adaptive", "moderate", "adaptive",
                               "moderate", "", "", "", "", "", "", std::nullopt, "", ""}}));
  // Folds three checks into one string: both stamps are stored as integers, and created_at lies
  // within 60 seconds of now. A stamp 61 seconds old would give "integerinteger0". The comparison
  // needs its parentheses because || binds tighter than <. A template copy would carry the stamp
  // of an earlier migration, hence the in-place fixture.
  EXPECT_EQ(query_value(conn(),
                        "SELECT typeof(created_at) || typeof(updated_at) || (abs(created_at - unixepoch()) < "
                        "60) FROM agent_profile"),
            "integerinteger1");
}

// Reads the table unfiltered, so a sixth preset fails as well as a missing one. Seeded
// display_order runs from 1, while the column default is 0.
TEST_F(ProvidersSeedTest, ThereAreTheFivePresets) {
  EXPECT_EQ(query_rows(conn(),
                       "SELECT id, name, description, icon, display_order FROM personality_presets "
                       "ORDER BY display_order"),
            (std::vector<Row>{{"balanced", "Balanced", "Friendly and capable assistant", "🎯", "1"},
                              {"professional", "Professional", "Formal and business-focused", "💼", "2"},
                              {"creative", "Creative", "Imaginative and expressive", "🎨", "3"},
                              {"minimal", "Minimal", "Brief and efficient", "⚡", "4"},
                              {"supportive", "Supportive", "Empathetic and encouraging", "💚", "5"}}));
}

TEST_F(ProvidersSeedTest, EachPresetPromptIsASoulDocumentNamingTheAgentByPlaceholder) {
  struct PresetCase {
    const char* id;
    const char* adjective;
    const char* last_section;
  };
  // The adjective is not always the id: balanced is introduced as "personal". The closing section
  // also varies, with Communication for professional and minimal and Relationship for the other
  // three.
  const PresetCase cases[] = {{"balanced", "personal", "Relationship"},
                              {"professional", "professional", "Communication"},
                              {"creative", "creative", "Relationship"},
                              {"minimal", "minimal", "Communication"},
                              {"supportive", "supportive", "Relationship"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // An unknown id makes query_value record a failure and return an empty string; the section
    // assertion below then ends the test before anything is indexed.
    const std::string prompt =
        query_value(conn(), "SELECT system_prompt FROM personality_presets WHERE id = ?1", {c.id});
    // The bounds count bytes, not characters, so non-ASCII text weighs more than it looks.
    EXPECT_GE(prompt.size(), 1700u);
    EXPECT_LE(prompt.size(), 2900u);
    const auto sections = providers_sections(prompt);
    EXPECT_EQ(providers_headings(sections),
              (std::vector<std::string>{"# Soul", "## Identity", "## Being Helpful", "## Being Honest", "## Boundaries",
                                        std::string("## ") + c.last_section}));
    // These two assertions guard the indexing that follows. A failure here leaves the whole test,
    // so later presets go unchecked in that run.
    ASSERT_FALSE(sections.empty());
    ASSERT_FALSE(sections[0].lines.empty());
    // For balanced the line must begin "You are {name}, a personal AI agent."; more text may
    // follow on the same line.
    EXPECT_THAT(sections[0].lines[0],
                ::testing::StartsWith(std::string("You are {name}, a ") + c.adjective + " AI agent."));
    // Vexo is the seeded agent name, so writing it into the prompt in place of the placeholder
    // fails here.
    EXPECT_THAT(prompt, ::testing::Not(::testing::HasSubstr("You are Vexo,")));
  }
}

// Priorities 10, 8, 7, 6 and 5 are distinct, which makes the descending order deterministic. Only
// historian has memory_access set to 1.
TEST_F(ProvidersSeedTest, ThereAreTheFiveAdvisors) {
  EXPECT_EQ(
      query_rows(conn(),
                 "SELECT name, role, description, priority, memory_access, enabled, timeout_seconds "
                 "FROM advisors ORDER BY priority DESC"),
      (std::vector<Row>{
          {"skeptic", "critic", "Challenges assumptions and identifies weaknesses in plans", "10", "0", "1", "30"},
          {"pragmatist", "builder", "Focuses on the simplest viable action that moves forward", "8", "0", "1", "30"},
          {"optimist", "builder", "Sees the best possible outcome and what becomes possible if constraints lift", "7",
           "0", "1", "30"},
          {"historian", "historian", "Recalls relevant past patterns and lessons from memory", "6", "1", "1", "30"},
          {"creative", "innovator", "Proposes unexpected angles and unconventional approaches", "5", "0", "1", "30"}}));
}

TEST_F(ProvidersSeedTest, EachAdvisorPersonaFollowsTheCommonShape) {
  // The first value finds the row; the second is the capitalised form used in the persona's
  // heading and opening sentence.
  const std::pair<const char*, const char*> cases[] = {{"skeptic", "Skeptic"},
                                                       {"pragmatist", "Pragmatist"},
                                                       {"optimist", "Optimist"},
                                                       {"historian", "Historian"},
                                                       {"creative", "Creative"}};
  for (const auto& [name, title] : cases) {
    SCOPED_TRACE(name);
    const std::string persona = query_value(conn(), "SELECT persona FROM advisors WHERE name = ?1", {name});
    EXPECT_GE(persona.size(), 770u);
    EXPECT_LE(persona.size(), 1000u);
    const auto sections = providers_sections(persona);
    // Exactly four sections are required before sections[0] to sections[3] are read; the persona
    // is printed on failure to show where the split went wrong.
    ASSERT_EQ(sections.size(), 4u) << persona;
    EXPECT_EQ(sections[0].heading, std::string("# The ") + title);
    ASSERT_FALSE(sections[0].lines.empty());
    EXPECT_THAT(sections[0].lines[0],
                ::testing::StartsWith(std::string("You are the ") + title + ", an internal voice that"));
    // Looks at the same line as the check above, so the opening and the purpose must share one
    // unwrapped line.
    EXPECT_THAT(sections[0].lines[0], ::testing::HasSubstr("Your purpose is"));
    // Matching the end of the heading leaves its '#' level and any words before it open.
    EXPECT_THAT(sections[1].heading, ::testing::EndsWith("Your Approach"));
    EXPECT_EQ(providers_count_prefixed(sections[1].lines, "- "), 5u);
    EXPECT_THAT(sections[2].heading, ::testing::EndsWith("What You Are NOT"));
    EXPECT_EQ(providers_count_prefixed(sections[2].lines, "- "), 4u);
    EXPECT_THAT(sections[3].heading, ::testing::EndsWith("Your Voice"));
    // Sample utterances are recognised by a double quote as the first character, so a quote placed
    // behind a bullet would not count.
    const auto examples = providers_count_prefixed(sections[3].lines, "\"");
    EXPECT_GE(examples, 3u);
    EXPECT_LE(examples, 5u);
  }
}

class ProvidersBehaviourTest : public SchemaTest {};

TEST_F(ProvidersBehaviourTest, SingleRowsAndUniqueNamesAreEnforced) {
  // The columns left out are nullable or have defaults, so the insert gets as far as the CHECK,
  // which refuses id 2.
  EXPECT_THAT(exec_error(conn(), "INSERT INTO agent_profile (id, created_at, updated_at) VALUES (2, 1, 1)"),
              ::testing::HasSubstr("CHECK constraint failed"));
  // Id 1 is already seeded, so the conflict clause skips the insert without an error; the count
  // below confirms that neither statement added a row.
  EXPECT_EQ(exec_error(conn(),
                       "INSERT INTO agent_profile (id, created_at, updated_at) VALUES (1, 1, 1) "
                       "ON CONFLICT(id) DO NOTHING"),
            "");
  EXPECT_EQ(query_value(conn(), "SELECT count(*) FROM agent_profile"), "1");
  // The name alone is enough to reach the UNIQUE constraint, since the other required columns have
  // defaults, and 'skeptic' is a seeded advisor.
  EXPECT_EQ(exec_error(conn(), "INSERT INTO advisors (name) VALUES ('skeptic')"),
            "UNIQUE constraint failed: advisors.name");
}

// SQLite applies a default only to a column the INSERT omits. p1 therefore gets 'api_key', while
// p2's explicit NULL is stored, so code reading auth_type must expect NULL.
TEST_F(ProvidersBehaviourTest, AuthTypeDefaultsOnlyWhenNotNamed) {
  ASSERT_EQ(exec_error(conn(),
                       "INSERT INTO auth_profiles (id, name, provider, api_key, created_at, updated_at) VALUES "
                       "  ('p1', 'a', 'openai', 'k', 1, 1);"
                       "INSERT INTO auth_profiles (id, name, provider, api_key, created_at, updated_at, auth_type) "
                       "  VALUES ('p2', 'b', 'openai', 'k', 1, 1, NULL);"),
            "");
  EXPECT_EQ(query_rows(conn(), "SELECT id, auth_type, priority, is_active FROM auth_profiles ORDER BY id"),
            (std::vector<Row>{{"p1", "api_key", "0", "1"}, {"p2", std::nullopt, "0", "1"}}));
}

TEST_F(ProvidersBehaviourTest, ModelCatalogueIsKeyedByProviderAndModel) {
  // No credential profile is needed for a model; the seeding upsert conflicts on (provider, model_id).
  const std::string seed =
      "INSERT INTO provider_models (id, provider, model_id, display_name, created_at, updated_at) "
      "VALUES (?1, 'anthropic', 'model-x', ?2, 1, 1) "
      "ON CONFLICT(provider, model_id) DO UPDATE SET display_name = excluded.display_name";
  // The first call finds no anthropic/model-x row and inserts m1.
  ASSERT_EQ(exec_bound(conn(), seed, {"m1", "Model X"}), "");
  // m2 is a new primary key, so the clash is on (provider, model_id) and the update branch runs.
  // It sets display_name alone: the row keeps id m1, and m2 is never stored.
  ASSERT_EQ(exec_bound(conn(), seed, {"m2", "Model X v2"}), "");
  EXPECT_EQ(query_rows(conn(), "SELECT id, display_name, is_active, is_default, preferred FROM provider_models"),
            (std::vector<Row>{{"m1", "Model X v2", "1", "0", "0"}}));
}

}  // namespace
}  // namespace vexo::db::schema_test
