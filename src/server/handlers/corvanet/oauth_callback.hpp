#pragma once
// Where the cloud sends the browser back after a sign-in (GET /auth/corvanet/callback, outside the local
// authentication: the browser carries no local credentials). The code is exchanged with the attempt's
// verifier, the account's identity fetched, the cloud profile stored and the providers rebuilt; the outcome
// is recorded for the status route and the browser gets the result page.
#include <chrono>
#include <functional>
#include <string_view>

#include "server/app_state.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::corvanet {

// Each of the two cloud requests fails after this long; the attempts table stays locked meanwhile, so this
// also bounds how long the start and status routes can wait.
inline constexpr std::chrono::seconds kOAuthRequestLimit{15};

// Always 200 text/html with the result page, except a repeated state, code or error parameter (400, before
// anything is looked at). `reload_providers` runs after the profile was stored.
middleware::Answer oauth_callback(const AppState& state, std::string_view raw_query,
                                  const std::function<void()>& reload_providers);

}  // namespace vexo::server::handlers::corvanet
