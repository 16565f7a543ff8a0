#include "server/handlers/corvanet/oauth.hpp"

#include <nlohmann/json.hpp>

#include "common/base64.hpp"
#include "common/digest.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "server/codes/cloud_profile.hpp"
#include "server/handlers/corvanet/pending_oauth.hpp"
#include "server/handlers/corvanet/query_texts.hpp"
#include "server/handlers/request.hpp"

namespace vexo::server::handlers::corvanet {

namespace {

constexpr std::string_view kOAuthTarget = "vexo_server::handlers::corvanet";

std::string oauth_random_text(std::size_t bytes) {
  const auto random = common::random::bytes(bytes);
  return common::base64::encode_url(std::string_view(reinterpret_cast<const char*>(random.data()), random.size()));
}

std::string oauth_challenge(std::string_view verifier) {
  const auto digest = common::digest::sha256(verifier);
  return common::base64::encode_url(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// Unreserved characters stay; every other byte becomes %XX with upper-case digits.
std::string oauth_percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
  return out;
}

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
    if (!query.empty()) query += '&';
    query += key;
    query += '=';
    query += oauth_percent_encode(value);
  }
  return codes::web_base_url(state.config.corvanet.api_url) + "/oauth/authorize?" + query;
}

std::string oauth_html_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string oauth_redirect_uri(const AppState& state) {
  return "http://localhost:" + std::to_string(state.config.port) + "/auth/corvanet/callback";
}

middleware::Answer oauth_start(const AppState& state, std::string_view raw_query, platform::UrlOpener& opener) {
  const auto query = read_query_texts(raw_query, {"quorl"});
  if (!query) return query_rejection_answer(query.error());
  if (!state.config.corvanet.is_enabled()) return middleware::json_error(400, "Corvanet integration is disabled");

  const std::string oauth_state = oauth_random_text(16);
  std::string verifier = oauth_random_text(32);
  const std::string challenge = oauth_challenge(verifier);
  const auto quorl = query->find("quorl");
  const auto now = std::chrono::steady_clock::now();
  const std::string url = oauth_authorize_url(state, oauth_state, challenge);
  pending_oauth().insert(oauth_state,
                         PendingOAuth{.code_verifier = std::move(verifier),
                                      .created = now,
                                      .quorl = quorl != query->end() && quorl->second == "true"},
                         now);

  VLOG_INFO(kOAuthTarget, "Opening Corvanet OAuth URL in system browser");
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
    auto table = pending_oauth().lock();
    const auto found = table.entries.find(state->second);
    if (found == table.entries.end()) {
      answer["status"] = "expired";
    } else if (!found->second.done) {
      answer["status"] = "pending";
    } else if (!found->second.error.empty()) {
      answer["status"] = "error";
      answer["error"] = found->second.error;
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
         oauth_html_escape(message) +
         "</p>\n<script>\n// Try to close this window/tab automatically\n"
         "setTimeout(function() { window.close(); }, 1500);\n</script>\n</body>\n</html>\n";
}

}  // namespace vexo::server::handlers::corvanet
