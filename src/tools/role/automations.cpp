/*
 * Handles role automations in two stages. build_automation turns loosely written JSON items into a
 * "workflows" object, filling gaps with defaults rather than rejecting them. register_triggers
 * takes typed bindings, stores each as a workflow row, then lists the role's rows and sets up a
 * cron job for those on a schedule. Both stages pass schedule text through schedule_to_cron, and a
 * failed write is logged without stopping the rest.
 */
#include "tools/role/automations.hpp"

#include <variant>

#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "tools/role/role_input.hpp"
#include "tools/role/role_texts.hpp"
#include "tools/role/schedule_cron.hpp"

namespace vexo::tools::role_tool {
namespace {

using Json = nlohmann::json;

// Returns null both for a missing key and for a value that is not an object, so callers need no
// check of their own. A member holding JSON null still gives a non-null pointer. The pointer leads
// into the object and is good only while that object lives unchanged.
const Json* automation_member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

bool is_text(const Json* value) { return value != nullptr && value->is_string(); }

// "mail, chat" becomes ["mail", "chat"]. Empty pieces are kept, so "a," gives ["a", ""] and an
// empty text gives one empty piece.
Json split_sources(const std::string& text) {
  Json pieces = Json::array();
  std::size_t start = 0;
  while (true) {
    const auto comma = text.find(',', start);
    const auto piece =
        std::string_view(text).substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    pieces.push_back(std::string(common::text::trim(piece)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return pieces;
}

// The fields present decide the type before the "trigger" word does, in the order schedule,
// interval, sources. {"trigger": "event", "interval": "5m"} is therefore a heartbeat. An unknown
// "trigger" word ends up as manual.
Json trigger_of(const Json& item) {
  const Json* schedule = automation_member(item, "schedule");
  const Json* interval = automation_member(item, "interval");
  const Json* sources = automation_member(item, "sources");
  const Json* trigger = automation_member(item, "trigger");
  std::string type = "manual";
  if (is_text(schedule)) {
    type = "schedule";
  } else if (is_text(interval)) {
    type = "heartbeat";
  } else if (sources != nullptr && !sources->is_null()) {
    type = "event";
  } else if (is_text(trigger)) {
    type = trigger->get<std::string>();
  }
  if (type == "schedule") {
    // The default, 9:00 every day, applies when "trigger" says "schedule" but no schedule text is
    // given.
    const std::string text = is_text(schedule) ? schedule->get<std::string>() : "0 9 * * *";
    return Json{{"type", "schedule"}, {"cron", schedule_to_cron(text)}};
  }
  if (type == "heartbeat") {
    Json out{{"type", "heartbeat"}, {"interval", is_text(interval) ? interval->get<std::string>() : "30m"}};
    if (const Json* window = automation_member(item, "window"); is_text(window)) out["window"] = *window;
    return out;
  }
  if (type == "event") {
    // Sources that are neither an array nor text leave the list empty, as does a bare "trigger" of
    // "event".
    Json list = Json::array();
    if (sources != nullptr && sources->is_array()) list = *sources;
    if (is_text(sources)) list = split_sources(sources->get<std::string>());
    return Json{{"type", "event"}, {"sources", std::move(list)}};
  }
  return Json{{"type", "manual"}};
}

// Ids follow the position in the list, starting at 1, and a step that is not text still takes its
// number: ["Read mail", 5] gives step-1 with "Read mail" and step-2 with "Execute step".
Json activities_of(const Json& item) {
  Json activities = Json::array();
  const Json* steps = automation_member(item, "steps");
  if (steps == nullptr || !steps->is_array()) return activities;
  std::size_t n = 0;
  for (const auto& step : *steps) {
    ++n;
    activities.push_back(Json{{"id", "step-" + std::to_string(n)},
                              {"intent", step.is_string() ? step.get<std::string>() : "Execute step"}});
  }
  return activities;
}

// A trigger flattened to two texts for storage; how config reads depends on type.
struct TriggerRow {
  std::string type;
  std::string config;
};

// A heartbeat with interval "30m" and window "09-17" is stored as "30m|09-17", and without a
// window as "30m". Event sources are joined by commas, and any kind not named here is stored as
// manual with an empty config.
TriggerRow trigger_row(const pakt::RoleTrigger& trigger) {
  return std::visit(
      [](const auto& kind) -> TriggerRow {
        using Kind = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Schedule>) {
          return {"schedule", schedule_to_cron(kind.cron)};
        } else if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Heartbeat>) {
          return {"heartbeat", kind.window ? kind.interval + "|" + *kind.window : kind.interval};
        } else if constexpr (std::is_same_v<Kind, pakt::RoleTrigger::Event>) {
          std::string joined;
          for (const auto& source : kind.sources) {
            if (!joined.empty()) joined += ",";
            joined += source;
          }
          return {"event", joined};
        } else {
          return {"manual", ""};
        }
      },
      trigger.kind);
}

// No inputs gives nullopt rather than "{}", so the row's field stays unset. Keys come out in
// sorted order because the source is a std::map.
std::optional<std::string> inputs_json(const std::map<std::string, Json>& inputs) {
  if (inputs.empty()) return std::nullopt;
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [key, value] : inputs) {
    // The two JSON types differ, so each value is carried over as text. The replace handler swaps
    // invalid UTF-8 for the replacement character, where the default would throw.
    out[key] = nlohmann::ordered_json::parse(value.dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return out.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Input that is not an array gives an empty "workflows" object.
Json build_automation(const Json& items) {
  Json workflows = Json::object();
  if (items.is_array()) {
    for (const auto& item : items) {
      const Json* name = automation_member(item, "name");
      Json binding{{"trigger", trigger_of(item)}, {"activities", activities_of(item)}};
      if (const Json* description = automation_member(item, "description"); is_text(description)) {
        binding["description"] = *description;
      }
      if (const Json* emit = automation_member(item, "emit"); is_text(emit)) binding["emit"] = *emit;
      // Names are keys, so a later item replaces an earlier one of the same name, and all items
      // without a text name share "default".
      workflows[is_text(name) ? name->get<std::string>() : "default"] = std::move(binding);
    }
  }
  return Json{{"workflows", std::move(workflows)}};
}

// Built only from its arguments, so registering a binding again yields the same name: role "r1"
// with binding "daily" gives "role-r1-daily".
std::string role_job_name(std::string_view role_id, std::string_view binding) {
  return "role-" + std::string(role_id) + "-" + std::string(binding);
}

std::string role_job_command(std::string_view role_id, std::string_view binding) {
  return "role:" + std::string(role_id) + ":" + std::string(binding);
}

// Rows are stored first because the cron jobs are made from what the database returns afterwards,
// not from the map passed in.
void register_triggers(const db::DbPool& pool, std::string_view role_id,
                       const std::map<std::string, pakt::WorkflowBinding>& workflows) {
  for (const auto& [name, binding] : workflows) {
    const TriggerRow trigger = trigger_row(binding.trigger);
    const auto inputs = inputs_json(binding.inputs);
    const auto activities =
        binding.activities.empty() ? std::nullopt : std::optional<std::string>(activities_to_json(binding.activities));
    db::queries::RoleWorkflowInput row{role_id,      name,         trigger.type, trigger.config,
                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (!binding.description.empty()) row.description = binding.description;
    if (inputs) row.inputs = *inputs;
    if (binding.emit) row.emit = *binding.emit;
    if (activities) row.activities = *activities;
    // A failure here costs only this binding; the loop goes on to the next one.
    if (auto stored = db::queries::create_role_workflow(pool, row); !stored) {
      VLOG_WARN(kLogTarget, "failed to upsert role workflow",
                {{"role", role_id}, {"binding", name}, {"error", stored.error().message()}});
    }
  }
  // If the rows can't be read, no cron job is set up in this call, and the rows stored above
  // remain.
  auto rows = db::queries::list_role_workflows(pool, role_id);
  if (!rows) return;
  for (const auto& row : *rows) {
    // Heartbeat, event and manual rows get no cron job here.
    if (row.trigger_type != "schedule") continue;
    auto job = db::queries::upsert_cron_job(pool, role_job_name(role_id, row.binding_name), row.trigger_config,
                                            role_job_command(role_id, row.binding_name), "role_workflow", std::nullopt,
                                            std::nullopt, std::nullopt, true);
    if (!job) {
      VLOG_WARN(kLogTarget, "failed to register schedule trigger",
                {{"role", role_id}, {"binding", row.binding_name}, {"error", job.error().message()}});
    }
  }
}

}  // namespace vexo::tools::role_tool
