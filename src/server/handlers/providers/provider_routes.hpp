#pragma once
// Registers the provider profile, connection test, model listing and catalogue edit handlers.
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::provider {

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::provider
