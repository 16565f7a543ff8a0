#pragma once
// The Quorl gateway's token quota as its last answer reported it. Empty until a chat run reports one; kept in
// memory only, until the process ends.
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>

#include "ai/types.hpp"

namespace vexo::server {

struct GatewayUsage {
  std::uint64_t session_limit = 0;
  std::uint64_t session_remaining = 0;
  std::string session_reset{};
  std::uint64_t weekly_limit = 0;
  std::uint64_t weekly_remaining = 0;
  std::string weekly_reset{};
  bool operator==(const GatewayUsage&) const = default;
};

class GatewayUsageSlot {
 public:
  std::optional<GatewayUsage> get() const;
  // Replaces the record when the report names a session or a weekly limit (absent counts 0, absent resets
  // empty); a report without either limit changes nothing.
  void record(const ai::RateLimitInfo& report);

 private:
  mutable std::shared_mutex mutex_;
  std::optional<GatewayUsage> usage_;
};

}  // namespace vexo::server
