/*
 * Turns an outcome into JSON members, writing null for absent texts so that the keys are the same
 * for every outcome.
 */
#include "server/codes/code_outcome.hpp"

#include <nlohmann/json.hpp>

namespace vexo::server::codes {
namespace {

nlohmann::json text_or_null(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

nlohmann::json outcome_members(const CodeOutcome& outcome) {
  // payment_required is derived from the checkout address, so the two cannot disagree.
  return {{"message", outcome.message},
          {"artifact_name", text_or_null(outcome.artifact_name)},
          {"payment_required", outcome.checkout_url.has_value()},
          {"checkout_url", text_or_null(outcome.checkout_url)}};
}

}  // namespace vexo::server::codes
