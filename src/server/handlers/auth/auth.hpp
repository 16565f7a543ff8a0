#pragma once
// The sign-in routes: login, token refresh, registration, the two e-mail acknowledgements, the password
// reset, and the sign-in page's configuration. Passwords and tokens reach no log line.
#include "server/handlers/auth/auth_answers.hpp"
#include "server/handlers/common/request.hpp"
#include "server/http/api_handler.hpp"

namespace vexo::server::handlers::auth {

// POST /auth/login {email, password}: a new token pair, or 401 "invalid credentials".
middleware::Answer login(const AppState& state, const RequestBody& body);
// POST /auth/refresh {refreshToken}: the used token is deleted and a new pair issued, or 401.
middleware::Answer refresh(const AppState& state, const RequestBody& body);
// POST /auth/register {email, password, name}: the new account's pair. Without a signed-in caller only
// during first run, else 403 kSignedInUserRequired.
middleware::Answer register_account(const AppState& state, const RequestBody& body, bool signed_in);
// POST /auth/verify {token} and /auth/resend {email}: fixed acknowledgements (no mail is sent).
middleware::Answer verify_email(const RequestBody& body);
middleware::Answer resend_verification(const RequestBody& body);
// POST /auth/forgot {email}: stores the digest of a one-hour reset token; always the same answer.
middleware::Answer forgot_password(const AppState& state, const RequestBody& body);
// POST /auth/reset {token, password}: sets the new password once per token and signs out every refresh
// token of the account.
middleware::Answer reset_password(const AppState& state, const RequestBody& body);
// GET /auth/config: {githubEnabled, googleEnabled, requiresSetup}.
middleware::Answer auth_config(const AppState& state);

void add_routes(ApiHandlers& table);

}  // namespace vexo::server::handlers::auth
