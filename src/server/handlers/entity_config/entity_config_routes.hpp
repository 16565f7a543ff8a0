#pragma once
// Reading, changing and resetting one entity's overrides (the main agent, a role, a channel); every answer
// is the entity's freshly resolved configuration.
#include <string_view>

#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::entity_config {

// GET /entity-config/{entity_type}/{entity_id}: {"config": the resolved EntityConfig}.
middleware::Answer get_entity_config(const AppState& state, std::string_view entity_type, std::string_view entity_id);
// PUT: applies the known keys of the body (null inherits again), refusing values the overrides cannot hold.
middleware::Answer update_entity_config(const AppState& state, std::string_view entity_type, std::string_view entity_id,
                                        const RequestBody& body);
// DELETE: removes the entity's row; {"message": "Config reset"}.
middleware::Answer delete_entity_config(const AppState& state, std::string_view entity_type,
                                        std::string_view entity_id);

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::entity_config
