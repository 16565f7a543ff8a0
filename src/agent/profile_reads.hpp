#pragma once
// Reads of the agent profile and the user profile for the prompt's identity text. The records carry the
// fields of the agent_profile and user_profiles rows that the identity text uses, with the same names as
// the rows' columns.
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "db/queries/run.hpp"

namespace vexo::agent::db_context {

struct AgentProfile {
  std::string name{};
  std::optional<std::string> personality_preset{};
  std::optional<std::string> custom_personality{};
  std::optional<std::string> voice_style{};
  std::optional<std::string> response_length{};
  std::optional<std::string> emoji_usage{};
  std::optional<std::string> formality{};
  std::optional<std::string> emoji{};
  std::optional<std::string> creature{};
  std::optional<std::string> vibe{};
  std::optional<std::string> role{};
  std::optional<std::string> agent_rules{};
  std::optional<std::string> tool_notes{};
  bool operator==(const AgentProfile&) const = default;
};

struct UserProfile {
  std::string user_id{};
  std::optional<std::string> display_name{};
  std::optional<std::string> location{};
  std::optional<std::string> timezone{};
  std::optional<std::string> occupation{};
  std::optional<std::string> interests{};
  std::optional<std::string> goals{};
  std::optional<std::string> context{};
  bool operator==(const UserProfile&) const = default;
};

// The single agent_profile row (id 1), or nothing.
db::queries::QueryResult<std::optional<AgentProfile>> read_agent_profile(const db::DbPool& pool);
// The first user_profiles row, whatever its user, or nothing.
db::queries::QueryResult<std::optional<UserProfile>> read_user_profile(const db::DbPool& pool);

}  // namespace vexo::agent::db_context
