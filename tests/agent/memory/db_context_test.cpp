/*
 * Checks how stored memories and profile data become prompt text. The identity and directive tests
 * work on hand-built values and compare the whole output, so order, headings and separators are
 * all pinned. The fixture tests write rows into a migrated database, then read them back through
 * load_memory_context or relevant_memories_section. Row ages are computed from the same manual
 * clock that is handed to the loader, which makes the expected scores exact.
 */
#include "agent/memory/db_context.hpp"

#include <gtest/gtest.h>

#include "support/migrated_db.hpp"

namespace vexo::agent::memory::db_context {
namespace {

// Closes the prompt in each case below, and is the whole prompt when the context is empty. It is
// spelled out here, not taken from the code under test, so a change of wording fails the test.
constexpr std::string_view kInstructions =
    "# Memory Instructions\nYou have persistent memory. Facts are automatically extracted from conversations.\nUse "
    "agent(resource: memory, action: search) to find memories.\nUse agent(resource: memory, action: recall, key: "
    "\"...\") for specific facts.\nOnly use explicit store when the user says \"remember this\".";

// Leaves the score and the other fields at their defaults. The prompt case that uses it expects
// the facts in the order given, so no score is needed.
ScoredMemory scored(std::string key, std::string value) {
  ScoredMemory m;
  m.memory.key = std::move(key);
  m.memory.value = std::move(value);
  return m;
}

TEST(DbContext, IdentityTextSectionsAndPersonality) {
  AgentProfile preset_friendly{.name = "Vexo", .personality_preset = "friendly"};
  AgentProfile preset_capital{.name = "Vexo", .personality_preset = "Friendly"};
  AgentProfile custom_empty{.name = "Vexo", .personality_preset = "casual", .custom_personality = ""};
  AgentProfile custom{.name = "Vexo", .personality_preset = "casual", .custom_personality = "I am {agent_name}."};
  // The emoji is set but empty, and the expected Character section has no line for it. The voice
  // goes to a separate Communication Style section.
  AgentProfile character{.name = "V", .voice_style = "warm", .emoji = "", .creature = "fox", .vibe = "calm"};
  // A rules text that is an empty array formats to nothing, yet the expected prompt still has the
  // "# Agent Rules" heading followed by a line feed.
  AgentProfile empty_rules{.name = "V", .agent_rules = "[]"};
  struct Case {
    const char* name;
    DbContext context;
    std::string want;
  };
  const std::string sep = "\n\n---\n\n";
  // Expected when a profile exists but neither a custom personality nor a known preset applies.
  // Without a profile there is no Identity section at all, as the first case and the directive
  // case show.
  const std::string def = "# Identity\nYou are a helpful personal AI companion.";
  const Case cases[] = {
      {"nothing known", {}, std::string(kInstructions)},
      {"preset",
       {.agent_profile = preset_friendly},
       "# Identity\nYou are warm, friendly, and approachable. You make people feel comfortable and supported." + sep +
           std::string(kInstructions)},
      {"preset names are case-sensitive", {.agent_profile = preset_capital}, def + sep + std::string(kInstructions)},
      {"empty custom personality falls back to the preset",
       {.agent_profile = custom_empty},
       "# Identity\nYou are laid-back and casual. You keep things light and conversational." + sep +
           std::string(kInstructions)},
      {"custom personality with the agent's name",
       {.agent_profile = custom},
       "# Identity\nI am Nova." + sep + std::string(kInstructions)},
      {"character and style lines only when filled",
       {.agent_profile = character},
       def + sep + "# Character\nCreature: fox\nVibe: calm" + sep + "# Communication Style\nVoice: warm" + sep +
           std::string(kInstructions)},
      {"directive without a profile",
       {.personality_directive = "Be terse."},
       "# Personality (Learned)\nBe terse." + sep + std::string(kInstructions)},
      {"empty rules array keeps its heading",
       {.agent_profile = empty_rules},
       def + sep + "# Agent Rules\n" + sep + std::string(kInstructions)},
      {"user and known facts",
       {.user_profile = UserProfile{.user_id = "u", .display_name = "Ann", .location = "", .goals = "ship"},
        .tacit = {scored("color", "blue"), scored("pet", "cat")}},
       "# User Information\nName: Ann\nGoals: ship" + sep + "# What You Know\n- color: blue\n- pet: cat" + sep +
           std::string(kInstructions)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_identity_prompt(c.context, "Nova"), c.want);
  }
}

TEST(DbContext, DirectivesFromJsonArrays) {
  // Strings are taken as they are; an object gives its "text" first and its "rule" otherwise, so
  // {"text":"Ask first","rule":"x"} becomes "- Ask first". Elements with neither are skipped. If a
  // non-empty array yields nothing, as with [1, 2], the input comes back unchanged, as does input
  // that is not a JSON array.
  const std::pair<const char*, const char*> cases[] = {
      {R"( ["Be brief", "Cite sources"] )", "- Be brief\n- Cite sources"},
      {"[]", ""},
      {R"([{"rule":"Be brief"},{"text":"Ask first","rule":"x"},{"note":3},7])", "- Be brief\n- Ask first"},
      {"[1, 2]", "[1, 2]"},
      {"Just be nice", "Just be nice"},
      {R"({"text":"x"})", R"({"text":"x"})"},
  };
  for (const auto& [input, want] : cases) EXPECT_EQ(format_directives(input), want) << input;
}

// "YYYY-MM-DD HH:MM:SS" of a Unix time.
std::string utc_text(std::int64_t unix_seconds) {
  const auto tp = std::chrono::sys_seconds(std::chrono::seconds(unix_seconds));
  // Rounding down, not towards zero, keeps the time of day non-negative even for a moment before
  // 1970.
  const auto days = std::chrono::floor<std::chrono::days>(tp);
  const std::chrono::year_month_day date(days);
  const std::chrono::hh_mm_ss time(tp - days);
  char buffer[32];
  // The casts make each argument match its printf conversion, because the count types of chrono
  // durations vary between standard libraries. A four-digit year gives 19 characters plus the
  // terminator, well inside the buffer.
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long>(time.hours().count()), static_cast<long>(time.minutes().count()),
                static_cast<long>(time.seconds().count()));
  return buffer;
}

class DbContextStore : public ::testing::Test {
 protected:
  // Stores the last access as the clock's current time minus whole days of 86400 seconds. The
  // default user is the one whose context the tests load, so another user must be named explicitly
  // to test the filter.
  void add(std::string ns, std::string key, std::string value, std::optional<std::string> metadata,
           std::int64_t access_count, std::int64_t accessed_days_ago, std::string user = "u1") {
    db.exec(
        "INSERT INTO memories (namespace, key, value, metadata, access_count, accessed_at, user_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        ns, key, value, metadata, access_count, utc_text(clock.now_unix_seconds() - accessed_days_ago * 86400), user);
  }
  test::MigratedDb db;
  // Must be the clock passed to load_memory_context as well; with a different one the ages, and so
  // the decayed scores, would no longer be known.
  common::ManualClock clock;
};

// Eight rows go in and five come out: "weak" falls to its low confidence despite 50 accesses,
// "other user" to its owner and "not tacit" to its namespace. The rest score access count times
// confidence, reduced with age.
TEST_F(DbContextStore, TacitMemoriesAreFilteredAndRankedByScore) {
  add("tacit/preferences", "often", "x", std::nullopt, 5, 0);
  add("tacit/preferences", "never", "x", std::nullopt, 0, 0);
  add("tacit/preferences", "weak", "x", R"({"confidence":0.5})", 50, 0);
  // A confidence that is not a number counts like a missing one, 0.75, so this row stays and
  // scores 2 * 0.75 = 1.5.
  add("tacit/preferences", "odd", "x", R"({"confidence":"high"})", 2, 0);
  add("tacit/preferences", "stale", "x", std::nullopt, 5, 30);
  add("tacit/personality", "directive", "Be terse.", std::nullopt, 0, 0);
  add("tacit/preferences", "other user", "x", std::nullopt, 9, 0, "u2");
  add("explicit/notes", "not tacit", "x", std::nullopt, 9, 0);

  const DbContext context = load_memory_context(db.pool(), "u1", clock);
  std::vector<std::pair<std::string, double>> got;
  for (const auto& m : context.tacit) got.emplace_back(m.memory.key, m.score);
  // Stops the test here on a wrong count, since the lines below index up to got[4].
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].first, "often");
  // Five accesses times the default confidence of 0.75, with no decay because the row was accessed
  // at the current time.
  EXPECT_NEAR(got[0].second, 3.75, 1e-9);
  EXPECT_EQ(got[1].first, "stale");
  // The same row values as "often" but 30 days old, which multiplies the score by 0.7 and gives
  // 2.625, still ahead of "odd" at 1.5.
  EXPECT_NEAR(got[1].second, 3.75 * 0.7, 1e-9);
  EXPECT_EQ(got[2].first, "odd");
  EXPECT_NEAR(got[2].second, 1.5, 1e-9);
  EXPECT_EQ(got[3].first, "never");  // ties keep the query's order (most accessed first)
  EXPECT_EQ(got[4].first, "directive");
  // The directive row is used twice: its value becomes the personality directive, and the row also
  // stays in the tacit list with score 0.
  EXPECT_EQ(context.personality_directive, "Be terse.");
  ASSERT_TRUE(context.agent_profile.has_value());  // the migrations create the one profile row
  EXPECT_EQ(context.agent_profile->name, "Vexo");
}

TEST_F(DbContextStore, KeepsTheFortyBestOfAHundredAndTwenty) {
  // The access count equals the index, so with equal age and confidence the score rises with i and
  // the expected order is known.
  for (int i = 0; i < 120; ++i) add("tacit/facts", "k" + std::to_string(i), "v", std::nullopt, i, 0);
  const DbContext context = load_memory_context(db.pool(), "u1", clock);
  ASSERT_EQ(context.tacit.size(), kMaxTacit);
  EXPECT_EQ(context.tacit.front().memory.key, "k119");
  // The best forty run from k119 down to k80, as 119 - 80 + 1 = 40. This also shows that the cut
  // is made after ranking, not by insertion order.
  EXPECT_EQ(context.tacit.back().memory.key, "k80");
}

TEST_F(DbContextStore, RelevantMemoriesSkipExcludedAndStopAtFive) {
  for (int i = 0; i < 8; ++i) add("tacit/facts", "trip" + std::to_string(i), "paris trip note", std::nullopt, 0, 0);
  // Fetches the row ids through the text search itself, with a limit of 10 so that none of the
  // eight rows is cut off.
  const auto hits = db::queries::search_memories_fts(db.pool(), "paris", "u1", 10);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), 8u);
  // Excluding two of eight leaves six candidates, one more than the section may show, so the limit
  // and the exclusion are both exercised.
  const std::set<std::int64_t> exclude = {(*hits)[0].id, (*hits)[1].id};
  const std::string section = relevant_memories_section(db.pool(), "u1", "paris", exclude);
  ASSERT_TRUE(section.starts_with("\n\n## Relevant to This Conversation\n- trip")) << section;
  // Two line feeds precede the heading and one follows it; five bullets have four between them and
  // none after the last. Six bullets would give 8 instead of 7.
  EXPECT_EQ(std::count(section.begin(), section.end(), '\n'), 3 + 4);

  // With nothing to list the result is an empty string, not a bare heading. That holds for an
  // empty query, for a query without matches and for hits that are all excluded.
  EXPECT_EQ(relevant_memories_section(db.pool(), "u1", "", {}), "");
  EXPECT_EQ(relevant_memories_section(db.pool(), "u1", "nothingmatches", {}), "");
  std::set<std::int64_t> all;
  for (const auto& h : *hits) all.insert(h.id);
  EXPECT_EQ(relevant_memories_section(db.pool(), "u1", "paris", all), "");
}

}  // namespace
}  // namespace vexo::agent::memory::db_context
