#pragma once
// WorkflowDef: one parsed workflow definition (workflow.json, a row's definition column, or the inline
// definition of a role binding). Made only by WorkflowDef::parse, with every default filled in, and
// read-only afterwards.
#include <cstdint>
#include <expected>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "workflow/error.hpp"

namespace vexo::workflow {

// What follows an activity whose attempts are used up.
enum class FallbackPolicy : std::uint8_t { NotifyOwner, Skip, Abort };

// "notify_owner", "skip", "abort".
std::string_view to_string(FallbackPolicy policy);

struct InputParam {
  std::string type;
  bool required = false;
  std::optional<nlohmann::json> default_value;  // absent: the input has no default (JSON null reads as absent)
  bool operator==(const InputParam&) const = default;
};

struct TokenBudget {
  std::uint32_t max = 4096;  // the budget of one attempt
  bool operator==(const TokenBudget&) const = default;
};

struct OnError {
  std::uint32_t retry = 1;  // attempts in all, the first included; 0 counts as 1
  FallbackPolicy fallback = FallbackPolicy::NotifyOwner;
  bool operator==(const OnError&) const = default;
};

struct Activity {
  std::string id;
  std::string intent;
  std::vector<std::string> skills;
  std::vector<std::string> mcps;
  std::vector<std::string> cmds;
  std::string model;
  std::vector<std::string> steps;
  TokenBudget token_budget;
  OnError on_error;
  bool operator==(const Activity&) const = default;
};

struct Dependencies {
  std::vector<std::string> skills;
  std::vector<std::string> workflows;
  bool operator==(const Dependencies&) const = default;
};

struct Budget {
  std::uint32_t total_per_run = 0;  // 0: no limit for the whole run
  std::string cost_estimate;
  bool operator==(const Budget&) const = default;
};

struct WorkflowDef {
  std::string version;
  std::string id;
  std::string name;
  std::map<std::string, InputParam> inputs;
  std::vector<Activity> activities;
  Dependencies dependencies;
  Budget budget;
  bool operator==(const WorkflowDef&) const = default;

  // Reads and validates a definition text. Fails with WorkflowError::Parse (the reader's description and
  // " at line L column C") or WorkflowError::Validation. Pure: no input, output or logging.
  static std::expected<WorkflowDef, WorkflowError> parse(std::string_view text);
};

}  // namespace vexo::workflow
