#pragma once
// The cloud account sign-in from the web UI (authorization code with PKCE, S256): the start route opens the
// cloud's authorize page and keeps the attempt, the status route lets the UI poll it, and the result page is
// what the browser shows when the cloud sends it back to the callback route.
#include <string>
#include <string_view>

#include "platform/url_opener.hpp"
#include "server/app_state.hpp"
#include "server/http/middleware/answer.hpp"

namespace vexo::server::handlers::corvanet {

inline constexpr std::string_view kOAuthClientId = "cvn_vexo_desktop";

// "http://localhost:<port>/auth/corvanet/callback" for the configured port, whatever address the server has.
std::string oauth_redirect_uri(const AppState& state);

// GET /corvanet/oauth/start[?quorl=true]: 400 "Corvanet integration is disabled" when the cloud section is off;
// otherwise a new state and verifier are kept, the authorize URL is handed to the opener (a failure is only
// logged) and answered as {"authorizeUrl", "state"}.
middleware::Answer oauth_start(const AppState& state, std::string_view raw_query, platform::UrlOpener& opener);

// GET /corvanet/oauth/status?state=: 400 "state parameter required" without one; else {"status"} with
// "pending", "expired", "error" (+ "error") or "complete" (+ "email", "displayName"). A finished attempt is
// answered once and removed.
middleware::Answer oauth_status(std::string_view raw_query);

// The HTML page the browser shows: "Connected! You can close this window." for an empty failure, else
// "Sign-in failed: " and the failure, escaped; it closes itself after 1.5 s.
std::string oauth_result_page(std::string_view failure);

}  // namespace vexo::server::handlers::corvanet
