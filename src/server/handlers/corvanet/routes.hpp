#pragma once
// Registers the cloud account handlers under their route names.
#include "server/api_handler.hpp"

namespace vexo::server::handlers::corvanet {

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::corvanet
