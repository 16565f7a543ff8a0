/*
 * Builds the display text of workflow errors from the kind and the stored parts. The engine also
 * cuts this text at its first colon to compare failures, so rewording a prefix changes which
 * failures count as equal.
 */
#include "workflow/error.hpp"

namespace vexo::workflow {

WorkflowError WorkflowError::token_budget_exceeded(std::string activity, std::uint32_t used, std::uint32_t budget) {
  WorkflowError error(Kind::TokenBudgetExceeded, {}, std::move(activity));
  error.used_ = used;
  error.budget_ = budget;
  return error;
}

// For the whole-run budget the engine passes "workflow" as the activity, so 1200 used of 1000
// reads "activity workflow exceeded token budget (1200/1000)".
std::string WorkflowError::message() const {
  switch (kind_) {
    case Kind::Parse:
      return "parse error: " + text_;
    case Kind::Validation:
      return "validation error: " + text_;
    case Kind::MissingDependency:
      return "missing dependency: " + text_;
    case Kind::UnresolvedInterface:
      return "unresolved interface: " + text_;
    case Kind::MaxIterations:
      return "activity " + activity_ + " exceeded max iterations";
    case Kind::TokenBudgetExceeded:
      return "activity " + activity_ + " exceeded token budget (" + std::to_string(used_) + "/" +
             std::to_string(budget_) + ")";
    case Kind::ActivityFailed:
      return "activity " + activity_ + " failed: " + text_;
    case Kind::NotFound:
      return "workflow not found: " + text_;
    case Kind::Database:
      return "database error: " + text_;
    case Kind::Provider:
      return "provider error: " + text_;
    case Kind::Exited:
      return "workflow exited: " + text_;
    case Kind::Cancelled:
      return "workflow cancelled";
    case Kind::CircuitBreaker:
      return "circuit breaker tripped: " + text_;
    case Kind::Other:
      return text_;
  }
  // Reached only for a value outside the enumerators, since each Kind returns above.
  return text_;
}

}  // namespace vexo::workflow
