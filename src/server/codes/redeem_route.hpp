#pragma once
// POST /codes: redeems the install code of the body and answers what it gave.
#include "server/codes/code_services.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::codes {

// 415 / 400 from the shared body reader; 400 "code is required" without a string member "code"; 400 "invalid
// code format: " + the value as sent; 500 with the step's error; else 200 with artifact_name, checkout_url, code,
// codeType, message, payment_required and success (explicit nulls).
middleware::Answer redeem(const AppState& state, const handlers::RequestBody& body, const CodeServices& services);

// Registers "server::codes::redeem".
void add_routes(ApiHandlers& table);

}  // namespace vexo::server::codes
