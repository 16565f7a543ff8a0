/*
 * Writes parsed role configurations as JSON text and as short display lines. The two JSON
 * functions build an insertion-ordered tree with trigger_json and activities_json and serialise it
 * through compact, so activities look the same alone and inside a whole configuration. A trigger
 * has two renderings, an object from trigger_json and a label from trigger_text; both visit the
 * same variant, so a change to the trigger kinds has to reach both. Nothing here keeps state
 * between calls.
 */
#include "tools/role/role_texts.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <variant>

#include "tools/role/role_input.hpp"

namespace vexo::tools::role_tool {
namespace {

using Ordered = nlohmann::ordered_json;

// Indent -1 puts everything on one line. The replace handler turns invalid UTF-8 into U+FFFD; the
// default strict handler would throw on such text.
std::string compact(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

// The last branch takes whichever alternative was not named before it, so a newly added trigger
// kind would compile and be written as "manual" until it gets a branch of its own.
Ordered trigger_json(const pakt::RoleTrigger& trigger) {
  return std::visit(
      [](const auto& kind) -> Ordered {
        using Kind = std::decay_t<decltype(kind)>;
        Ordered out;
        if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Schedule>) {
          out["type"] = "schedule";
          out["cron"] = kind.cron;
        } else if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Heartbeat>) {
          out["type"] = "heartbeat";
          out["interval"] = kind.interval;
          // The key is written even without a window, then as null.
          out["window"] = kind.window ? Ordered(*kind.window) : Ordered(nullptr);
        } else if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Event>) {
          out["type"] = "event";
          out["sources"] = kind.sources;
        } else {
          out["type"] = "manual";
        }
        return out;
      },
      trigger.kind);
}

Ordered activities_json(const std::vector<pakt::RoleActivity>& activities) {
  Ordered out = Ordered::array();
  for (const auto& activity : activities) {
    Ordered item;
    item["id"] = activity.id;
    item["intent"] = activity.intent;
    item["skills"] = activity.skills;
    item["mcps"] = activity.mcps;
    item["cmds"] = activity.cmds;
    item["model"] = activity.model;
    item["steps"] = activity.steps;
    // nlohmann reads a braced list made only of string-led pairs as an object, so this gives
    // {"max": ...} and not a nested array.
    item["token_budget"] = Ordered{{"max", activity.token_budget.max}};
    item["on_error"] = Ordered{{"retry", activity.on_error.retry},
                               {"fallback", std::string(pakt::fallback_name(activity.on_error.fallback))}};
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

std::string role_config_to_json(const pakt::RoleConfig& config) {
  Ordered workflows = Ordered::object();
  for (const auto& [name, binding] : config.workflows) {
    Ordered item;
    item["trigger"] = trigger_json(binding.trigger);
    item["description"] = binding.description;
    Ordered inputs = Ordered::object();
    for (const auto& [key, value] : binding.inputs) {
      // The value goes through text to get from the plain json type into the ordered one.
      // Replacing bad bytes while dumping matters here, because parse throws on invalid UTF-8.
      inputs[key] = Ordered::parse(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    item["inputs"] = std::move(inputs);
    item["activities"] = activities_json(binding.activities);
    item["budget"] =
        Ordered{{"total_per_run", binding.budget.total_per_run}, {"cost_estimate", binding.budget.cost_estimate}};
    // Unlike window, pricing and defaults, a missing emit leaves its key out altogether.
    if (binding.emit) item["emit"] = *binding.emit;
    workflows[name] = std::move(item);
  }
  Ordered out;
  out["workflows"] = std::move(workflows);
  out["skills"] = config.skills;
  if (config.pricing) {
    // JSON has no infinity or NaN, so a cost that is not finite is written as null while the model
    // is kept.
    const double cost = config.pricing->cost;
    out["pricing"] =
        Ordered{{"model", config.pricing->model}, {"cost", std::isfinite(cost) ? Ordered(cost) : Ordered()}};
  } else {
    out["pricing"] = nullptr;
  }
  if (config.defaults) {
    out["defaults"] = Ordered{{"timezone", config.defaults->timezone}, {"configurable", config.defaults->configurable}};
  } else {
    out["defaults"] = nullptr;
  }
  return compact(out);
}

std::string activities_to_json(const std::vector<pakt::RoleActivity>& activities) {
  return compact(activities_json(activities));
}

std::string trigger_text(const pakt::RoleTrigger& trigger) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Schedule>) {
          return "schedule(" + kind.cron + ")";
        } else if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Heartbeat>) {
          return "heartbeat(" + kind.interval + (kind.window ? ", " + *kind.window : std::string()) + ")";
        } else if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Event>) {
          return "event(" + joined(kind.sources, ", ") + ")";
        } else {
          return "manual";
        }
      },
      trigger.kind);
}

// The flag is only ever raised, never cleared, so the caller has to set it to false beforehand.
std::vector<std::string> describe_trigger(const pakt::RoleConfig& config, bool& runs_in_background) {
  std::vector<std::string> lines;
  for (const auto& [name, binding] : config.workflows) {
    const auto& kind = binding.trigger.kind;
    if (std::holds_alternative<pakt::RoleTrigger::Heartbeat>(kind) ||
        std::holds_alternative<pakt::RoleTrigger::Event>(kind)) {
      runs_in_background = true;
    }
    lines.push_back(name + " [" + trigger_text(binding.trigger) + "]");
  }
  return lines;
}

// Division drops the remainder: 3599 seconds give "59m ago" and 7200 give "2h ago". A negative
// difference of any size stays in the seconds branch.
std::string format_age(std::int64_t now, std::optional<std::int64_t> then) {
  if (!then) return "-";
  const std::int64_t d = now - *then;
  if (d < 60) return std::to_string(d) + "s ago";
  if (d < 3600) return std::to_string(d / 60) + "m ago";
  // Days are tested before the hours fallback, so 90000 seconds read "1d ago" and not "25h ago".
  if (d >= 86400) return std::to_string(d / 86400) + "d ago";
  return std::to_string(d / 3600) + "h ago";
}

}  // namespace vexo::tools::role_tool
