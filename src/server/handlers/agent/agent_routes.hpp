#pragma once
// Registers the agent session, channel, status, settings, profile and advisor handlers.
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::agent {

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::agent
