#pragma once
// The cloud precondition of the agent tools' install actions: a cloud client built from this installation's
// bot id and its stored cloud credential, or one line on why there is none.
#include <expected>
#include <string>
#include <string_view>

#include "comm/api/api_client.hpp"
#include "db/pool.hpp"

namespace vexo::tools {

// api_url is the configured cloud API base (ApiURL after CORVANET_API_URL). Errors: "no bot_id configured —
// connect to Corvanet first" (also for a bot id not in its canonical form), "failed to query auth profiles: ...",
// "not connected to Corvanet — redeem a VEXO code first".
std::expected<comm::api::ApiClient, std::string> require_cloud_connection(const db::DbPool& pool,
                                                                          std::string_view api_url);

}  // namespace vexo::tools
