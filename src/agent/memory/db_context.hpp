#pragma once
// The identity and memory text of the system prompt, from what the database knows about the agent and the
// user: profiles, the learned personality directive, the user's ranked tacit memories, and the memories
// relevant to the current message. Only reads; keeps no state; never fails (what cannot be read is left out).
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "db/pool.hpp"
#include "db/queries/memories.hpp"
#include "db/queries/settings.hpp"
#include "db/queries/user_profile.hpp"

namespace vexo::agent::memory::db_context {

using AgentProfile = db::queries::AgentProfile;
using UserProfile = db::queries::UserProfile;

struct ScoredMemory {
  db::queries::Memory memory{};
  double score = 0.0;
};

// What load_memory_context returns.
struct DbContext {
  std::optional<UserProfile> user_profile{};
  std::vector<ScoredMemory> tacit{};  // best first, at most kMaxTacit
  std::optional<AgentProfile> agent_profile{};
  std::optional<std::string> personality_directive{};
};
// The runner's name for the record.
using MemoryContext = DbContext;

inline constexpr std::size_t kMaxTacit = 40;

// Profiles, the directive memory and the user's "tacit/" memories of confidence 0.65 or more, scored by
// confidence x 0.7^(days since access / 30) x uses and kept best first, at most 40.
DbContext load_memory_context(const db::DbPool& pool, std::string_view user_id,
                              const common::Clock& clock = common::SystemClock::instance());
// Identity, character, learned personality, style, user, rules, notes, known facts and memory instructions,
// joined with horizontal rules, "{agent_name}" replaced.
std::string build_identity_prompt(const DbContext& context, std::string_view agent_name);
// A JSON array of strings (or of objects with "text", "rule" or "note") as "- " lines; other text unchanged.
std::string format_directives(std::string_view text);
// "\n\n## Relevant to This Conversation\n" and up to 5 "- key: value" lines of the best full-text hits for
// the message that are not in exclude; empty when there is nothing to add.
std::string relevant_memories_section(const db::DbPool& pool, std::string_view user_id, std::string_view message,
                                      const std::set<std::int64_t>& exclude);

}  // namespace vexo::agent::memory::db_context
