/*
 * Completes a browser sign-in: it matches the returned state to a pending attempt, trades the code
 * for tokens, fetches the user's identity, stores the profile and reloads the providers. Each step
 * needs the one before it, and the first failure ends the run. An outcome goes two ways, a short
 * text to the browser page and the fuller error into the attempt's entry, where the status route
 * finds it. The table lock is held from the lookup to the return.
 */
#include "server/handlers/corvanet/oauth_callback.hpp"

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/log.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "server/codes/cloud_profile.hpp"
#include "server/handlers/common/request.hpp"
#include "server/handlers/corvanet/oauth.hpp"
#include "server/handlers/corvanet/pending_oauth.hpp"
#include "server/handlers/corvanet/query_texts.hpp"

namespace vexo::server::handlers::corvanet {

namespace {

namespace jr = common::json_record;

constexpr std::string_view kCallbackTarget = "vexo_server::handlers::corvanet";

// The optional members hold what the token answer may leave out, so code using them must cope with
// their absence.
struct OAuthTokens {
  std::string access_token;
  std::optional<std::string> token_type;
  std::optional<std::int64_t> expires_in;
  std::string refresh_token;
  std::optional<std::string> scope;
};

struct OAuthUserInfo {
  std::string sub;
  std::string email;
  std::string name;
};

const jr::Reader<OAuthTokens>& tokens_reader() {
  // A function-local static is built once, on first use and safely across threads, so the returned
  // reference stays valid for later calls.
  static const auto reader = jr::record<OAuthTokens>(
      "OAuthTokenResponse", {jr::field("access_token", &OAuthTokens::access_token),
                             jr::field("token_type", &OAuthTokens::token_type, jr::optional(jr::text())),
                             jr::field("expires_in", &OAuthTokens::expires_in, jr::optional(jr::i64())),
                             jr::field("refresh_token", &OAuthTokens::refresh_token),
                             jr::field("scope", &OAuthTokens::scope, jr::optional(jr::text()))});
  return reader;
}

const jr::Reader<OAuthUserInfo>& user_info_reader() {
  static const auto reader = jr::record<OAuthUserInfo>(
      "OAuthUserInfo", {jr::field("sub", &OAuthUserInfo::sub), jr::field("email", &OAuthUserInfo::email),
                        jr::field("name", &OAuthUserInfo::name)});
  return reader;
}

// One cloud request, read as the record; the failure texts begin with `what` ("token", "userinfo").
template <class T>
std::expected<T, std::string> callback_request(net::HttpRequest request, std::string_view what,
                                               const jr::Reader<T>& reader) {
  // Every request gets the limit here, so no caller can forget it. With two requests in a row, a
  // callback can hold the table for about 30 seconds.
  request.connect_timeout = kOAuthRequestLimit;
  request.total_timeout = kOAuthRequestLimit;
  const auto response = net::fetch(request);
  if (!response) return std::unexpected(std::string(what) + " request failed: " + response.error().message);
  // An HTTP error status still arrives as a response, so it is tested apart from a failed fetch.
  // The body goes into the text because it often names the cause; a 400 on the exchange starts
  // with "token endpoint returned".
  if (response->head.status < 200 || response->head.status >= 300) {
    return std::unexpected(std::string(what) + " endpoint returned " + net::status_text(response->head.status) + ": " +
                           response->body);
  }
  auto record = jr::read(response->body, reader);
  if (!record) return std::unexpected("decode " + std::string(what) + " response: " + record.error());
  return std::move(*record);
}

// Proves with the verifier that this process started the attempt. The redirect address has to
// equal the one in the authorize URL.
std::expected<OAuthTokens, std::string> callback_exchange(const AppState& state, const std::string& code,
                                                          const std::string& verifier) {
  const nlohmann::json body{{"client_id", kOAuthClientId},
                            {"code", code},
                            {"code_verifier", verifier},
                            {"grant_type", "authorization_code"},
                            {"redirect_uri", oauth_redirect_uri(state)}};
  net::HttpRequest request;
  request.method = "POST";
  request.url = state.config.corvanet.api_url + "/oauth/token";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  return callback_request(std::move(request), "token", tokens_reader());
}

std::expected<OAuthUserInfo, std::string> callback_user_info(const AppState& state, const std::string& access_token) {
  net::HttpRequest request;
  request.url = state.config.corvanet.api_url + "/oauth/userinfo";
  request.headers = {{"Authorization", "Bearer " + access_token}};
  return callback_request(std::move(request), "userinfo", user_info_reader());
}

// Status 200 goes out for failures too, since the reader is a person at a browser; the message
// alone tells success from failure.
middleware::Answer callback_page(std::string_view message) {
  return middleware::Answer{200, "text/html; charset=utf-8", {}, oauth_result_page(message)};
}

// Marks the attempt as finished with a failure. The error must not be empty, because the status
// route takes a finished entry without error text as a success. Callers hold the table lock.
void callback_fail(PendingOAuth& entry, std::string error) {
  entry.error = std::move(error);
  entry.done = true;
}

}  // namespace

middleware::Answer oauth_callback(const AppState& state, std::string_view raw_query,
                                  const std::function<void()>& reload_providers) {
  auto query = read_query_texts(raw_query, {"state", "code", "error"});
  if (!query) return query_rejection_answer(query.error());
  // A missing parameter and an empty one both come back as empty text, so the checks below need
  // only empty().
  const auto text = [&](std::string_view name) {
    const auto found = query->find(name);
    return found == query->end() ? std::string() : found->second;
  };
  const std::string code = text("code");
  const std::string error = text("error");

  // Held until the outcome is recorded: a status poll meanwhile waits and then sees the outcome.
  auto table = pending_oauth().lock();
  const auto found = table.entries.find(text("state"));
  // An unknown state ends here, before any request is made, and there is no entry to record the
  // failure in.
  if (found == table.entries.end()) return callback_page("Invalid or expired OAuth state");
  PendingOAuth& entry = found->second;
  // Tested before the code, so a denial, which brings no code, is reported as such and not as a
  // missing code.
  if (!error.empty()) {
    callback_fail(entry, error);
    return callback_page("Authentication was denied or failed: " + error);
  }
  if (code.empty()) {
    callback_fail(entry, "missing authorization code");
    return callback_page("Missing authorization code");
  }
  // The entry is used by reference across both requests, which works only because the lock keeps
  // other routes from erasing it.
  auto tokens = callback_exchange(state, code, entry.code_verifier);
  if (!tokens) {
    callback_fail(entry, std::move(tokens.error()));
    return callback_page("Token exchange failed");
  }
  auto user = callback_user_info(state, tokens->access_token);
  if (!user) {
    callback_fail(entry, std::move(user.error()));
    return callback_page("Failed to get user info");
  }
  // A sign-in whose profile could not be kept is no sign-in: reporting success would leave the UI signed in
  // to nothing.
  if (auto stored = codes::store_profile(state.db, state.config.corvanet.api_url, user->sub, user->email, user->name,
                                         tokens->access_token, tokens->refresh_token, entry.quorl);
      !stored) {
    VLOG_WARN(kCallbackTarget, "Failed to store Corvanet profile: " + stored.error());
    callback_fail(entry, "store profile: " + stored.error());
    return callback_page("Failed to save account");
  }
  // Runs before the attempt is marked done, so a UI that sees "complete" finds the reload already
  // called. The table's mutex is still held and is not recursive: the callback must not use the
  // table on this thread.
  if (reload_providers) reload_providers();
  entry.email = user->email;
  entry.display_name = user->name;
  // The status route reads success from done together with an empty error.
  entry.error.clear();
  entry.done = true;
  // The empty message selects the success page.
  return callback_page("");
}

}  // namespace vexo::server::handlers::corvanet
