/*
 * Maps a chat to its owning entity and combines that entity's stored row with the gathered
 * defaults through EntityConfig::resolve.
 */
#include "server/chat/chat_context.hpp"

#include <utility>

#include "db/queries/entity_config.hpp"

namespace vexo::server {

ChatEntity chat_entity_for_role(std::string_view role_id) {
  if (role_id.empty()) return ChatEntity{"main", "main"};
  return ChatEntity{"role", std::string(role_id)};
}

std::optional<EntityConfig> build_chat_context(const db::DbPool& pool, std::string_view entity_type,
                                               std::string_view entity_id) {
  auto defaults = gather_entity_defaults(pool);
  if (!defaults) return std::nullopt;
  std::optional<db::queries::EntityConfig> row;
  // Unlike missing defaults, a failed read does not end the call: row stays empty and resolve
  // still runs.
  if (auto stored = db::queries::get_entity_config(pool, entity_type, entity_id)) row = std::move(*stored);
  return EntityConfig::resolve(entity_type, entity_id, row, defaults->heartbeat_interval_minutes, defaults->permissions,
                               defaults->heartbeat_content);
}

}  // namespace vexo::server
