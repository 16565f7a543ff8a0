#pragma once
// POST /deps/approve: installs the dependencies the user approved (nested levels inherit the approval) and
// answers the results document.
#include "server/deps/cascade.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::deps {

// 415 / 400 / 422 from the shared body reader when the body is not {"deps": [DepRef...]}; otherwise 200 with the
// results document.
middleware::Answer approve_dependencies(const CascadeServices& services, const handlers::RequestBody& body);

// Registers "deps::approve_dependencies".
void add_routes(ApiHandlers& table);

}  // namespace vexo::server::deps
