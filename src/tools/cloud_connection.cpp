/*
 * Builds a cloud client from local state, checking the bot id first and the stored credential
 * second, and stops at the first one that is missing.
 */
#include "tools/cloud_connection.hpp"

#include "comm/api/encoding.hpp"
#include "config/defaults.hpp"
#include "db/queries/provider_profiles.hpp"

namespace vexo::tools {

std::expected<comm::api::ApiClient, std::string> require_cloud_connection(const db::DbPool& pool,
                                                                          std::string_view api_url) {
  const auto bot_id = config::defaults::read_bot_id();
  // Tested before the database is queried; the format check runs only when an id exists.
  if (!bot_id || !comm::api::is_canonical_bot_id(*bot_id)) {
    return std::unexpected("no bot_id configured — connect to Corvanet first");
  }
  auto profiles = db::queries::active_auth_profiles(pool, "corvanet");
  if (!profiles) return std::unexpected("failed to query auth profiles: " + profiles.error().message());
  if (profiles->empty()) return std::unexpected("not connected to Corvanet — redeem a VEXO code first");
  // The first active profile supplies the key; front() is valid because the empty case returned
  // above.
  return comm::api::ApiClient(std::string(api_url), *bot_id, profiles->front().api_key);
}

}  // namespace vexo::tools
