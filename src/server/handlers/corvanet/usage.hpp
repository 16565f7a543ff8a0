#pragma once
// The Quorl gateway's token quota for the UI, from the last values a chat run recorded.
#include <nlohmann/json.hpp>
#include <optional>

#include "server/cloud/gateway_usage.hpp"

namespace vexo::server::handlers::corvanet {

// GET /corvanet/quorl/usage: {"session": quota, "weekly": quota}, each quota {"limitTokens", "percentUsed",
// "remainingTokens", "resetAt" (null when empty; absent while nothing was recorded), "usedTokens"}.
// usedTokens is limit - remaining (0 when remaining exceeds it); percentUsed rounds half away from zero.
nlohmann::json quorl_usage(const std::optional<GatewayUsage>& usage);

}  // namespace vexo::server::handlers::corvanet
