#pragma once
// First-run setup: the setup marker, the administrator account and the agent's identity.
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::setup {

// GET /setup/status: {"setupComplete": whether the marker file exists}; never an error.
middleware::Answer setup_status();
// POST /setup/admin {email, password, name?}: an account with the role "admin" and {"success", "token"}.
// Without a signed-in caller only during first run (403 otherwise); refused while an admin that can sign in
// exists.
middleware::Answer create_admin(const AppState& state, const RequestBody& body, bool signed_in);
// POST /setup/complete: writes the marker once an account exists.
middleware::Answer complete_setup(const AppState& state);
// GET and PUT /setup/personality: the agent profile; PUT sets the eight identity texts it is given.
middleware::Answer get_personality(const AppState& state);
middleware::Answer update_personality(const AppState& state, const RequestBody& body);

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::setup
