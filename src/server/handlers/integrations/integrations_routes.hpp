#pragma once
// Registers the integrations handlers under their route names.
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::integrations {

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::integrations
