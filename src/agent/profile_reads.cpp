/*
 * Loads the two profile records with one fixed query each and copies the row into a struct by
 * column position. Both functions take just the pool, keep no state and can be called in either
 * order.
 */
#include "agent/profile_reads.hpp"

namespace vexo::agent::db_context {

// The numbers in the row function are positions in the SELECT list, starting at 0. A column added
// in the middle shifts those after it, so add new ones at the end or renumber: tool_notes is the
// thirteenth column and is read as 12.
db::queries::QueryResult<std::optional<AgentProfile>> read_agent_profile(const db::DbPool& pool) {
  return db::queries::query_optional(
      pool,
      "SELECT name, personality_preset, custom_personality, voice_style, response_length, emoji_usage, formality, "
      "emoji, creature, vibe, role, agent_rules, tool_notes FROM agent_profile WHERE id = 1",
      [](const db::Statement& row) {
        AgentProfile p;
        p.name = row.column_text(0);
        p.personality_preset = row.column_optional_text(1);
        p.custom_personality = row.column_optional_text(2);
        p.voice_style = row.column_optional_text(3);
        p.response_length = row.column_optional_text(4);
        p.emoji_usage = row.column_optional_text(5);
        p.formality = row.column_optional_text(6);
        p.emoji = row.column_optional_text(7);
        p.creature = row.column_optional_text(8);
        p.vibe = row.column_optional_text(9);
        p.role = row.column_optional_text(10);
        p.agent_rules = row.column_optional_text(11);
        p.tool_notes = row.column_optional_text(12);
        return p;
      });
}

// Without an ORDER BY, SQL leaves open which row LIMIT 1 yields if the table holds several.
// Positions follow the SELECT list here too, from user_id at 0 to context at 7.
db::queries::QueryResult<std::optional<UserProfile>> read_user_profile(const db::DbPool& pool) {
  return db::queries::query_optional(
      pool,
      "SELECT user_id, display_name, location, timezone, occupation, interests, goals, context FROM user_profiles "
      "LIMIT 1",
      [](const db::Statement& row) {
        UserProfile p;
        p.user_id = row.column_text(0);
        p.display_name = row.column_optional_text(1);
        p.location = row.column_optional_text(2);
        p.timezone = row.column_optional_text(3);
        p.occupation = row.column_optional_text(4);
        p.interests = row.column_optional_text(5);
        p.goals = row.column_optional_text(6);
        p.context = row.column_optional_text(7);
        return p;
      });
}

}  // namespace vexo::agent::db_context
