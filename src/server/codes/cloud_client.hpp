#pragma once
// The cloud client of one local operation, built from what is stored: the bot id, the best usable cloud
// profile and the configured API base URL. Nothing of it is kept between operations.
#include <expected>

#include "comm/api/api_client.hpp"
#include "common/error.hpp"
#include "server/app_state.hpp"

namespace vexo::server::codes {

// "no bot_id configured" without a bot id in its canonical form (checked first), "not connected to
// Corvanet" without a usable "corvanet" profile (a failed query counts as none).
std::expected<comm::api::ApiClient, common::AppError> cloud_client(const AppState& state);

}  // namespace vexo::server::codes
