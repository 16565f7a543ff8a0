#pragma once
// The chat context: before a chat becomes an agent run, its entry point resolves the effective configuration
// of the conversation's owner (the main agent, a role or a cloud channel) and sends it along with the run.
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "server/chat/entity_config.hpp"

namespace vexo::server {

// The entity a chat belongs to.
struct ChatEntity {
  std::string type;
  std::string id;
  bool operator==(const ChatEntity&) const = default;
};

// A web chat's entity: ("role", role id) for a non-empty role id, else ("main", "main").
ChatEntity chat_entity_for_role(std::string_view role_id);

// Resolves the entity from fresh reads of the global inputs and its entity_config row (a failed row read
// counts as no row). Nothing when the settings row cannot be read: then no other source is read and the
// caller goes on without a context. Blocks for up to three queries and one file read.
std::optional<EntityConfig> build_chat_context(const db::DbPool& pool, std::string_view entity_type,
                                               std::string_view entity_id);

}  // namespace vexo::server
