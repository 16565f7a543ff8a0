#pragma once
// WorkflowError: every way a workflow parse, activity or run can fail. Callers use only message(), whose
// texts reach run rows, logs, API answers and chat messages.
#include <cstdint>
#include <string>

namespace vexo::workflow {

class WorkflowError {
 public:
  enum class Kind {
    Parse,
    Validation,
    MissingDependency,
    UnresolvedInterface,
    MaxIterations,
    TokenBudgetExceeded,
    ActivityFailed,
    NotFound,
    Database,
    Provider,
    Exited,
    Cancelled,
    CircuitBreaker,
    Other,
  };

  static WorkflowError parse(std::string message) { return {Kind::Parse, std::move(message)}; }
  static WorkflowError validation(std::string message) { return {Kind::Validation, std::move(message)}; }
  static WorkflowError max_iterations(std::string activity) { return {Kind::MaxIterations, {}, std::move(activity)}; }
  static WorkflowError token_budget_exceeded(std::string activity, std::uint32_t used, std::uint32_t budget);
  static WorkflowError activity_failed(std::string activity, std::string message) {
    return {Kind::ActivityFailed, std::move(message), std::move(activity)};
  }
  static WorkflowError database(std::string message) { return {Kind::Database, std::move(message)}; }
  static WorkflowError provider(std::string message) { return {Kind::Provider, std::move(message)}; }
  static WorkflowError exited(std::string reason) { return {Kind::Exited, std::move(reason)}; }
  static WorkflowError cancelled() { return {Kind::Cancelled, {}}; }
  static WorkflowError circuit_breaker(std::string message) { return {Kind::CircuitBreaker, std::move(message)}; }
  static WorkflowError other(std::string message) { return {Kind::Other, std::move(message)}; }

  Kind kind() const { return kind_; }
  // The payload text: the message, the exit reason, ...
  const std::string& text() const { return text_; }
  // The display text ("parse error: ...", "activity a failed: ...", "workflow cancelled", ...).
  std::string message() const;

 private:
  WorkflowError(Kind kind, std::string text, std::string activity = {})
      : kind_(kind), text_(std::move(text)), activity_(std::move(activity)) {}
  Kind kind_;
  std::string text_;
  std::string activity_;
  std::uint32_t used_ = 0;
  std::uint32_t budget_ = 0;
};

}  // namespace vexo::workflow
