#pragma once
// Advisor deliberation: up to five enabled advisors, highest priority first, are asked about one task at the
// same time, each with its own time limit; their parsed answers, most confident first, are joined into one
// Markdown block that the agent weighs before it decides. A slow or failing advisor is logged and left out.
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "agent/orchestration/advisors/advisor.hpp"
#include "agent/orchestration/advisors/loader.hpp"
#include "agent/provider_list.hpp"

namespace vexo::agent::orchestration::advisors {

// What the agent tool asks for.
class AdvisorDeliberator {
 public:
  virtual ~AdvisorDeliberator() = default;
  // The block; empty when no advisor is enabled or none answered usably; the error "no AI providers
  // configured" when the provider list is empty. Stopping abandons every consultation.
  virtual std::expected<std::string, std::string> deliberate(std::string_view task, std::stop_token stop = {}) = 0;
};

// One consultation: the advisor's prompt as system prompt, the task as the one user message (1024 output
// tokens, temperature 0.7). The error texts: the provider's, the stream's ("unknown error" without one),
// "empty response from advisor".
std::expected<AdvisorResponse, std::string> query_advisor(ai::Provider& provider, const Advisor& advisor,
                                                          std::string_view task, std::stop_token stop);

// The head, one section per answer in the given order, and the tail.
std::string deliberation_block(const std::vector<AdvisorResponse>& answers);

class AdvisorRunner final : public AdvisorDeliberator {
 public:
  static constexpr std::size_t kMaxAdvisors = 5;

  // The providers are the runner's live list: the first one at the time of asking serves every advisor.
  AdvisorRunner(std::shared_ptr<const AdvisorLoader> loader, std::shared_ptr<const ProviderList> providers);

  std::expected<std::string, std::string> deliberate(std::string_view task, std::stop_token stop = {}) override;

 private:
  std::shared_ptr<const AdvisorLoader> loader_;
  std::shared_ptr<const ProviderList> providers_;
};

}  // namespace vexo::agent::orchestration::advisors
