/*
 * Builds a cloud client from the stored bot id and the first active credential profile, or says
 * why it cannot. The bot id is checked before the database is queried, so an installation without
 * one gets that reason even if it has no profile either. The error keeps its kind and is turned
 * into wording only on request, which lets callers choose between the short and the instructive
 * text.
 */
#include "tools/artifacts/cloud_connection.hpp"

#include "comm/api/encoding.hpp"
#include "config/defaults.hpp"
#include "db/queries/provider_profiles.hpp"

namespace vexo::tools {

std::string CloudConnectionError::short_text() const {
  // A failed query shares the text of a missing connection here; only tool_text tells them apart
  // and shows the detail.
  return kind == Kind::NoBotId ? "no bot_id configured" : "not connected to Corvanet";
}

std::string CloudConnectionError::tool_text() const {
  switch (kind) {
    case Kind::NoBotId:
      return "no bot_id configured — connect to Corvanet first";
    case Kind::ProfileQueryFailed:
      return "failed to query auth profiles: " + detail;
    // Leaves the switch for the return below it, which is the text for this kind.
    case Kind::NotConnected:
      break;
  }
  return "not connected to Corvanet — redeem a VEXO code first";
}

std::expected<comm::api::ApiClient, CloudConnectionError> connect_cloud(const db::DbPool& pool,
                                                                        std::string_view api_url) {
  const auto bot_id = config::defaults::read_bot_id();
  if (!bot_id || !comm::api::is_canonical_bot_id(*bot_id)) {
    return std::unexpected(CloudConnectionError{CloudConnectionError::Kind::NoBotId, {}});
  }
  auto profiles = db::queries::active_auth_profiles(pool, "corvanet");
  if (!profiles) {
    return std::unexpected(
        CloudConnectionError{CloudConnectionError::Kind::ProfileQueryFailed, profiles.error().message()});
  }
  // An empty list is a successful query without a credential, and this test must precede the call
  // to front() below.
  if (profiles->empty()) return std::unexpected(CloudConnectionError{CloudConnectionError::Kind::NotConnected, {}});
  // The first profile supplies the key, so the order in which the query returns profiles decides
  // which credential is used.
  return comm::api::ApiClient(std::string(api_url), *bot_id, profiles->front().api_key);
}

// Reduces the structured error to its tool text; a caller that needs the kind has to use
// connect_cloud.
std::expected<comm::api::ApiClient, std::string> require_cloud_connection(const db::DbPool& pool,
                                                                          std::string_view api_url) {
  auto client = connect_cloud(pool, api_url);
  if (!client) return std::unexpected(client.error().tool_text());
  return std::move(*client);
}

}  // namespace vexo::tools
