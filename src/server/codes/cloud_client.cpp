#include "server/codes/cloud_client.hpp"

#include "comm/api/encoding.hpp"
#include "config/defaults.hpp"
#include "db/queries/provider_profiles.hpp"

namespace vexo::server::codes {

std::expected<comm::api::ApiClient, common::AppError> cloud_client(const AppState& state) {
  const auto bot_id = config::defaults::read_bot_id();
  if (!bot_id || !comm::api::is_canonical_bot_id(*bot_id)) {
    return std::unexpected(common::AppError::message("no bot_id configured"));
  }
  const auto profiles = db::queries::active_auth_profiles(state.db, "corvanet");
  if (!profiles || profiles->empty()) {
    return std::unexpected(common::AppError::message("not connected to Corvanet"));
  }
  return comm::api::ApiClient(state.config.corvanet.api_url, *bot_id, profiles->front().api_key);
}

}  // namespace vexo::server::codes
