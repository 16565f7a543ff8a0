/*
 * Holds the latest quota report behind a shared mutex: readers copy it side by side, and a new
 * report replaces it whole.
 */
#include "server/cloud/gateway_usage.hpp"

#include <mutex>

namespace vexo::server {

std::optional<GatewayUsage> GatewayUsageSlot::get() const {
  std::shared_lock lock(mutex_);
  return usage_;
}

void GatewayUsageSlot::record(const ai::RateLimitInfo& report) {
  if (!report.session_limit_tokens && !report.weekly_limit_tokens) return;
  // Built before the lock is taken, so readers wait only for the move. Nothing is merged with the
  // previous record.
  GatewayUsage usage{.session_limit = report.session_limit_tokens.value_or(0),
                     .session_remaining = report.session_remaining_tokens.value_or(0),
                     .session_reset = report.session_reset.value_or(""),
                     .weekly_limit = report.weekly_limit_tokens.value_or(0),
                     .weekly_remaining = report.weekly_remaining_tokens.value_or(0),
                     .weekly_reset = report.weekly_reset.value_or("")};
  std::unique_lock lock(mutex_);
  usage_ = std::move(usage);
}

}  // namespace vexo::server
