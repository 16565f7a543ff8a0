/*
 * Finishes an OAuth sign-in when the browser returns: the query is read, the pending sign-in is
 * found by its state value, the code is exchanged for tokens, and these are stored encrypted
 * before the MCP server is connected. oauth_callback runs the steps in that order and ends at the
 * first that fails. Storing precedes connecting, so a failed connection does not lose the
 * authorization. One key, taken from the bridge's client, opens the stored verifier and seals the
 * new tokens, so the exchange needs a bridge.
 */
#include <nlohmann/json.hpp>

#include "common/clock.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "db/queries/mcp_oauth.hpp"
#include "mcp/bridge.hpp"
#include "mcp/crypto.hpp"
#include "net/http_client.hpp"
#include "net/http_status.hpp"
#include "server/handlers/integrations/integrations.hpp"
#include "server/http/pagination.hpp"

namespace vexo::server::handlers::integrations {

namespace {

using nlohmann::json;
namespace queries = db::queries;

// Shown as a success in two cases: the integration has no server URL, or connecting failed after
// the token was stored.
constexpr std::string_view kAuthorizedPending = "Authorized \u2014 click Connect in Vexo to finish setup";

// Encodes keys and values alike, so an & or = inside a code or secret cannot end its field early.
// A space becomes + and other reserved bytes become % and two hex digits: "a b/c" gives a+b%2Fc.
std::string callback_form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    for (const std::string* part : {&key, &value}) {
      for (const char c : *part) {
        // std::isalnum is undefined for a negative char, and the shift below needs a value from 0
        // to 255 to index kHex.
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '*') {
          out += c;
        } else if (c == ' ') {
          out += '+';
        } else {
          out += '%';
          out += kHex[byte >> 4];
          out += kHex[byte & 0x0F];
        }
      }
      if (part == &key) out += '=';
    }
  }
  return out;
}

// Each failure comes back as text with its own prefix, used for both the log and the result page:
// no response, a status outside 200 to 299, or a body that callback_read_token refuses.
std::expected<TokenAnswer, std::string> callback_exchange(
    const std::string& endpoint, const std::vector<std::pair<std::string, std::string>>& form) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = endpoint;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = callback_form(form);
  request.connect_timeout = std::chrono::seconds(15);
  request.total_timeout = std::chrono::seconds(15);
  auto response = net::fetch(request);
  if (!response) return std::unexpected("token request failed: " + response.error().message);
  if (response->head.status < 200 || response->head.status >= 300) {
    return std::unexpected("token endpoint returned " + net::status_text(response->head.status) + ": " +
                           response->body);
  }
  auto token = callback_read_token(response->body);
  if (!token) return std::unexpected("decode token response: " + token.error());
  return token;
}

middleware::Answer callback_page(bool success, std::string_view message) {
  return middleware::Answer{200, "text/html; charset=utf-8", {}, oauth_page(success, message)};
}

}  // namespace

// Splits at & and at the first = before decoding, so an encoded & or = stays inside its value. A
// key without = gets an empty value that still counts as given: "code&code=x" is refused as a
// duplicate.
std::expected<CallbackQuery, std::string> callback_read_query(std::string_view raw) {
  CallbackQuery query;
  const std::pair<std::string_view, std::optional<std::string>*> slots[] = {
      {"code", &query.code},
      {"state", &query.state},
      {"error", &query.error},
      {"error_description", &query.error_description}};
  std::size_t start = 0;
  while (start < raw.size()) {
    const auto amp = raw.find('&', start);
    const auto pair = raw.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    // Moves on before the empty check; otherwise the continue below would stay on the same &
    // forever.
    start = amp == std::string_view::npos ? raw.size() : amp + 1;
    if (pair.empty()) continue;
    const auto equals = pair.find('=');
    const std::string key = form_decode(pair.substr(0, equals));
    const std::string value = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    for (const auto& [name, slot] : slots) {
      if (key != name) continue;
      if (slot->has_value()) return std::unexpected("duplicate field `" + std::string(name) + "`");
      *slot = value;
    }
  }
  return query;
}

// Both answer forms are brought into four slots in the order access_token, refresh_token,
// expires_in, scope and then checked once. An absent or null optional slot means none: ["t", null,
// 3600] gives token t, no refresh token, a lifetime of 3600 and no scope.
std::expected<TokenAnswer, std::string> callback_read_token(std::string_view body) {
  // Malformed text gives a discarded value instead of an exception; it is neither array nor
  // object, so the final else refuses it.
  const json answer = json::parse(body, nullptr, false);
  const auto optional_text = [](const json& value) -> std::expected<std::optional<std::string>, std::string> {
    if (value.is_null()) return std::optional<std::string>();
    if (!value.is_string()) return std::unexpected("invalid type: expected a string");
    return value.get<std::string>();
  };
  json members[4];
  if (answer.is_array()) {
    if (answer.empty() || answer.size() > 4) return std::unexpected("invalid length, expected struct TokenResponse");
    for (std::size_t i = 0; i < answer.size(); ++i) members[i] = answer[i];
  } else if (answer.is_object()) {
    const char* keys[] = {"access_token", "refresh_token", "expires_in", "scope"};
    for (std::size_t i = 0; i < 4; ++i) {
      // operator[] on a const object requires an existing key, hence the check; an absent key
      // leaves its slot null.
      if (answer.contains(keys[i])) members[i] = answer[keys[i]];
    }
    if (!answer.contains("access_token")) return std::unexpected("missing field `access_token`");
  } else {
    return std::unexpected("expected struct TokenResponse");
  }
  if (!members[0].is_string()) return std::unexpected("invalid type for `access_token`: expected a string");
  TokenAnswer token{members[0].get<std::string>(), std::nullopt, std::nullopt, std::nullopt};
  auto refresh = optional_text(members[1]);
  auto scope = optional_text(members[3]);
  if (!refresh || !scope) return std::unexpected("invalid type: expected a string");
  token.refresh_token = std::move(*refresh);
  token.scope = std::move(*scope);
  if (!members[2].is_null()) {
    if (!members[2].is_number_integer()) return std::unexpected("invalid type for `expires_in`: expected i64");
    token.expires_in = members[2].get<std::int64_t>();
  }
  return token;
}

middleware::Answer oauth_callback(const AppState& state, std::string_view raw_query) {
  auto query = callback_read_query(raw_query);
  if (!query) return query_rejection_answer(query.error());
  // Looked at before the code, because a refused sign-in normally returns without one and would be
  // reported as a missing code.
  if (query->error) {
    const std::string description = query->error_description.value_or(*query->error);
    VLOG_WARN(kLogTarget, "MCP OAuth error: " + description);
    return callback_page(false, "OAuth error: " + description);
  }
  if (!query->code || query->code->empty() || !query->state || query->state->empty()) {
    return callback_page(false, "Missing authorization code or state parameter");
  }
  // The state value ties this return to the record saved by oauth_url. A failed query and an
  // unknown state give the same page.
  auto found = queries::find_mcp_oauth_sign_in(state.db, *query->state);
  if (!found || !*found) {
    VLOG_WARN(kLogTarget, "MCP OAuth callback: no integration found for state");
    return callback_page(false, "Invalid OAuth state \u2014 integration not found");
  }
  const auto& sign_in = **found;
  if (!sign_in.token_endpoint || sign_in.token_endpoint->empty() || !sign_in.client_id || sign_in.client_id->empty()) {
    return callback_page(false, "Missing OAuth configuration");
  }
  if (!state.mcp_bridge) return callback_page(false, "MCP bridge not available");
  // Must be the key oauth_url encrypted with; otherwise the verifier does not decrypt and the
  // sign-in ends here.
  const auto& key = state.mcp_bridge->client().key();
  auto verifier = mcp::crypto::decrypt(key, sign_in.pkce_verifier.value_or(""));
  if (!verifier) {
    VLOG_WARN(kLogTarget, "MCP OAuth: failed to decrypt verifier: " + verifier.error().message());
    return callback_page(false, "Failed to decrypt PKCE verifier");
  }
  // redirect_uri has to repeat the value from the authorization URL, so both come from
  // redirect_uri(); a port changed in between breaks the match. code_verifier is the plain text
  // whose challenge was sent there.
  std::vector<std::pair<std::string, std::string>> form = {{"grant_type", "authorization_code"},
                                                           {"code", *query->code},
                                                           {"redirect_uri", redirect_uri(state)},
                                                           {"client_id", *sign_in.client_id},
                                                           {"code_verifier", *verifier}};
  if (sign_in.client_secret) {
    // A secret that no longer decrypts is left out: the server may not need it.
    if (auto secret = mcp::crypto::decrypt(key, *sign_in.client_secret)) form.emplace_back("client_secret", *secret);
  }
  auto token = callback_exchange(*sign_in.token_endpoint, form);
  if (!token) {
    VLOG_WARN(kLogTarget, "MCP OAuth token exchange failed: " + token.error());
    return callback_page(false, "Token exchange failed: " + token.error());
  }
  VLOG_INFO(kLogTarget, "MCP OAuth token exchange successful", {{"integration", sign_in.id}});

  // The access token is required, so a failure to encrypt it ends the callback with nothing
  // stored. A refresh token that fails to encrypt is just left out.
  auto sealed = mcp::crypto::encrypt(key, token->access_token);
  if (!sealed) return callback_page(false, "Encryption failed: " + sealed.error().message());
  std::optional<std::string> sealed_refresh;
  if (token->refresh_token) {
    if (auto refresh = mcp::crypto::encrypt(key, *token->refresh_token)) sealed_refresh = std::move(*refresh);
  }
  // Turns a lifetime into a Unix time: at 1700000000, an expires_in of 3600 gives 1700003600. A
  // clock before 1970 counts as 0, and without expires_in no expiry is stored.
  std::optional<std::int64_t> expires_at;
  if (token->expires_in)
    expires_at = std::max<std::int64_t>(common::SystemClock::instance().now_unix_seconds(), 0) + *token->expires_in;
  const queries::McpOAuthToken row{common::random::uuid_v4(), sign_in.id, std::move(*sealed),
                                   std::move(sealed_refresh), expires_at, token->scope};
  if (auto stored = queries::complete_mcp_oauth(state.db, row); !stored) {
    // Nothing was stored and the sign-in is still pending, so the user can simply try again.
    VLOG_WARN(kLogTarget, "MCP OAuth: failed to store token: " + stored.error().message());
    return callback_page(false, "Failed to store OAuth token");
  }
  // The token is stored by now, so each outcome from here on is a success page.
  if (!sign_in.server_url || sign_in.server_url->empty()) return callback_page(true, kAuthorizedPending);
  // Takes the plain token, since the stored one is encrypted. The slug is built as in
  // connect_integration, so the bridge gets the same server name from both.
  auto tools = state.mcp_bridge->connect_integration(sign_in.id, server_slug(sign_in.name), *sign_in.server_url,
                                                     token->access_token);
  if (!tools) {
    VLOG_WARN(kLogTarget, "MCP connect after OAuth failed: " + tools.error().message());
    (void)queries::set_mcp_connection_status(state.db, sign_in.id, "disconnected", 0);
    return callback_page(true, kAuthorizedPending);
  }
  const auto count = static_cast<std::int64_t>(tools->size());
  (void)queries::set_mcp_connection_status(state.db, sign_in.id, "connected", count);
  VLOG_INFO(kLogTarget, "MCP connected after OAuth", {{"integration", sign_in.id}, {"tools", count}});
  return callback_page(true, "Connected \u2014 " + std::to_string(count) + " tools registered");
}

// The message can hold text from the query or the token endpoint, so the characters with meaning
// in HTML are replaced. Each input character is read once, so the & of an entity just written is
// not escaped again; other bytes, including UTF-8 sequences, pass unchanged.
std::string oauth_page(bool success, std::string_view message) {
  std::string escaped;
  for (const char c : message) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#x27;";
        break;
      default:
        escaped += c;
    }
  }
  const std::string colour = success ? "#22c55e" : "#ef4444";
  const std::string icon = success ? "\u2713" : "\u2717";
  return "<!DOCTYPE html>\n<html><head><title>Vexo \u2014 OAuth</title>\n<style>"
         "body{font-family:system-ui;background:#1e1e2e;color:#cdd6f4;display:flex;align-items:center;"
         "justify-content:center;height:100vh;margin:0}\n"
         ".box{text-align:center;padding:2rem}.icon{font-size:3rem;color:" +
         colour +
         "}.msg{margin-top:1rem;font-size:1.1rem;opacity:0.8}.hint{margin-top:1.5rem;font-size:0.85rem;opacity:0.5}"
         "</style>\n</head><body><div class=\"box\"><div class=\"icon\">" +
         icon + "</div><div class=\"msg\">" + escaped +
         "</div>\n<div class=\"hint\">You can close this tab and return to Vexo.</div></div>\n"
         "<script>setTimeout(function(){window.close()},3000)</script></body></html>";
}

}  // namespace vexo::server::handlers::integrations
