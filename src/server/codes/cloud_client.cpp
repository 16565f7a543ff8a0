/*
 * Builds a cloud client from the stored credentials for one operation and turns a connection
 * failure into an AppError with its short text.
 */
#include "server/codes/cloud_client.hpp"

#include "tools/artifacts/cloud_connection.hpp"

namespace vexo::server::codes {

std::expected<comm::api::ApiClient, common::AppError> cloud_client(const AppState& state) {
  auto client = tools::connect_cloud(state.db, state.config.corvanet.api_url);
  if (!client) return std::unexpected(common::AppError::message(client.error().short_text()));
  return std::move(*client);
}

}  // namespace vexo::server::codes
