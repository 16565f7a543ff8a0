/*
 * Works out the session and weekly token quotas separately from one recorded usage; without a
 * record both are filled with zeros and carry no resetAt member.
 */
#include "server/handlers/corvanet/usage.hpp"

#include <cmath>
#include <cstdint>
#include <string>

namespace vexo::server::handlers::corvanet {

namespace {

nlohmann::json usage_quota(std::uint64_t limit, std::uint64_t remaining, const std::string& reset) {
  // Both counts are unsigned, so subtracting a remaining above the limit would wrap around to a
  // huge number.
  const std::uint64_t used = remaining > limit ? 0 : limit - remaining;
  std::uint64_t percent = 0;
  if (limit != 0) {
    // A limit of 8 with 7 left means 1 used, 12.5 percent, shown as 13. A zero limit skips the
    // division and stays at 0.
    const double rounded = std::round(static_cast<double>(used) / static_cast<double>(limit) * 100.0);
    percent = rounded <= 0.0 ? 0 : static_cast<std::uint64_t>(rounded);
  }
  return {{"limitTokens", limit},
          {"percentUsed", percent},
          {"remainingTokens", remaining},
          {"resetAt", reset.empty() ? nlohmann::json(nullptr) : nlohmann::json(reset)},
          {"usedTokens", used}};
}

}  // namespace

nlohmann::json quorl_usage(const std::optional<GatewayUsage>& usage) {
  if (!usage) {
    const nlohmann::json empty{{"limitTokens", 0}, {"percentUsed", 0}, {"remainingTokens", 0}, {"usedTokens", 0}};
    return {{"session", empty}, {"weekly", empty}};
  }
  return {{"session", usage_quota(usage->session_limit, usage->session_remaining, usage->session_reset)},
          {"weekly", usage_quota(usage->weekly_limit, usage->weekly_remaining, usage->weekly_reset)}};
}

}  // namespace vexo::server::handlers::corvanet
