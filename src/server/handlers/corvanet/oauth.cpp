/*
 * Runs the browser sign-in from the side of the web UI. The start route makes a random state and a
 * PKCE verifier, stores them in the shared table of pending attempts and sends the browser to the
 * authorize page. The callback route later finds the attempt by that state and records its outcome
 * there, and the status route reads it out for the polling UI. The attempt must be in the table
 * before the browser opens, or a quick callback would find nothing.
 */
#include "server/handlers/corvanet/oauth.hpp"

#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "common/pkce.hpp"
#include "common/web_text.hpp"
#include "server/codes/cloud_profile.hpp"
#include "server/handlers/common/request.hpp"
#include "server/handlers/corvanet/pending_oauth.hpp"
#include "server/handlers/corvanet/query_texts.hpp"

namespace vexo::server::handlers::corvanet {

namespace {

constexpr std::string_view kOAuthTarget = "vexo_server::handlers::corvanet";

// Only the challenge, a hash of the verifier, travels through the browser. The verifier itself
// stays in the table until the token exchange, where the cloud can check it against the challenge.
std::string oauth_authorize_url(const AppState& state, const std::string& oauth_state, const std::string& challenge) {
  const std::pair<std::string_view, std::string> pairs[] = {
      {"response_type", "code"},
      {"client_id", std::string(kOAuthClientId)},
      {"redirect_uri", oauth_redirect_uri(state)},
      {"scope", "openid profile email"},
      {"state", oauth_state},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
  };
  std::string query;
  for (const auto& [key, value] : pairs) {
    // The separator goes in front of every pair but the first, giving
    // response_type=code&client_id=... with no stray '&' at either end.
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += common::percent_encode(value);
  }
  return codes::web_base_url(state.config.corvanet.api_url) + "/oauth/authorize?" + query;
}

}  // namespace

std::string oauth_redirect_uri(const AppState& state) {
  return "http://localhost:" + std::to_string(state.config.port) + "/auth/corvanet/callback";
}

middleware::Answer oauth_start(const AppState& state, std::string_view raw_query, platform::UrlOpener& opener) {
  const auto query = read_query_texts(raw_query, {"quorl"});
  if (!query) return query_rejection_answer(query.error());
  if (!state.config.corvanet.is_enabled()) return middleware::json_error(400, "Corvanet integration is disabled");

  const std::string oauth_state = common::pkce::random_url_text(16);
  std::string verifier = common::pkce::random_url_text(32);
  // Has to be computed before the verifier is moved into the table entry below.
  const std::string challenge = common::pkce::challenge(verifier);
  const auto quorl = query->find("quorl");
  // One reading of the clock serves as the creation time and as the time for sweeping old entries.
  // The steady clock keeps changes of the system time from ageing an attempt.
  const auto now = std::chrono::steady_clock::now();
  const std::string url = oauth_authorize_url(state, oauth_state, challenge);
  pending_oauth().insert(oauth_state,
                         PendingOAuth{.code_verifier = std::move(verifier),
                                      .created = now,
                                      .quorl = quorl != query->end() && quorl->second == "true"},
                         now);

  VLOG_INFO(kOAuthTarget, "Opening Corvanet OAuth URL in system browser");
  // A browser that does not open is no failure of the route, since the answer carries the URL and
  // the UI can still offer it.
  if (auto opened = platform::open_web_url(opener, url); !opened) {
    VLOG_WARN(kOAuthTarget, "Failed to open browser: " + opened.error());
  }
  nlohmann::ordered_json answer;
  answer["authorizeUrl"] = url;
  answer["state"] = oauth_state;
  return middleware::Answer{200, "application/json", {}, answer.dump()};
}

middleware::Answer oauth_status(std::string_view raw_query) {
  const auto query = read_query_texts(raw_query, {"state"});
  if (!query) return query_rejection_answer(query.error());
  const auto state = query->find("state");
  if (state == query->end() || state->second.empty()) {
    return middleware::json_error(400, "state parameter required");
  }
  nlohmann::ordered_json answer;
  {
    // The inner block limits the lock to the lookup; the answer is written after its release.
    // While a callback is being worked on, this line waits for it.
    auto table = pending_oauth().lock();
    const auto found = table.entries.find(state->second);
    if (found == table.entries.end()) {
      // Covers every state the table does not hold: never issued, swept by a later start, or
      // already read out.
      answer["status"] = "expired";
    } else if (!found->second.done) {
      // Age is not checked here, so an unfinished attempt stays "pending" until a later start
      // sweeps it.
      answer["status"] = "pending";
    } else if (!found->second.error.empty()) {
      answer["status"] = "error";
      answer["error"] = found->second.error;
      // Comes after the texts were copied, as erasing invalidates the iterator. A second poll then
      // gets "expired".
      table.entries.erase(found);
    } else {
      answer["status"] = "complete";
      answer["email"] = found->second.email;
      answer["displayName"] = found->second.display_name;
      table.entries.erase(found);
    }
  }
  return middleware::Answer{200, "application/json", {}, answer.dump()};
}

std::string oauth_result_page(std::string_view failure) {
  const std::string message = failure.empty() ? std::string("Connected! You can close this window.")
                                              : "Sign-in failed: " + std::string(failure);
  return "<!DOCTYPE html>\n<html>\n<head>\n<title>Corvanet</title>\n<style>\n"
         "body { font-family: -apple-system, sans-serif; display: flex; align-items: center; "
         "justify-content: center; min-height: 100vh; margin: 0; background: #f5f5f5; }\n"
         "p { font-size: 16px; color: #333; }\n"
         "</style>\n</head>\n<body>\n<p>" +
         common::html_escape(message) +
         "</p>\n<script>\n// Try to close this window/tab automatically\n"
         "setTimeout(function() { window.close(); }, 1500);\n</script>\n</body>\n</html>\n";
}

}  // namespace vexo::server::handlers::corvanet
