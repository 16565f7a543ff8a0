// A role binding written as an inline workflow definition for the workflow manager.
#include "pakt/role.hpp"

namespace vexo::pakt {

std::string WorkflowBinding::to_inline_workflow(const std::string& name) const {
  // nlohmann::json keeps object keys sorted, which is the order the definition is written in.
  nlohmann::json inputs_json = nlohmann::json::object();
  for (const auto& [input, value] : inputs) inputs_json[input] = {{"type", "string"}, {"default", value}};

  nlohmann::json activities_json = nlohmann::json::array();
  for (const auto& activity : activities) {
    activities_json.push_back({
        {"id", activity.id},
        {"intent", activity.intent},
        {"skills", activity.skills},
        {"mcps", activity.mcps},
        {"cmds", activity.cmds},
        {"model", activity.model},
        {"steps", activity.steps},
        {"token_budget", {{"max", activity.token_budget.max}}},
        {"on_error",
         {{"retry", activity.on_error.retry}, {"fallback", std::string(fallback_name(activity.on_error.fallback))}}},
    });
  }

  const nlohmann::json document = {
      {"id", name},
      {"name", name},
      {"version", "1.0"},
      {"inputs", inputs_json},
      {"activities", activities_json},
      {"budget", {{"total_per_run", budget.total_per_run}, {"cost_estimate", budget.cost_estimate}}},
      {"dependencies", {{"skills", nlohmann::json::array()}, {"workflows", nlohmann::json::array()}}},
  };
  return document.dump();
}

}  // namespace vexo::pakt
