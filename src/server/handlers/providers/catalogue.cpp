/*
 * Applies partial JSON edits to the model catalogue file. Each public function parses the body,
 * then a helper takes the edit mutex, loads the catalogue, changes what the body names and saves
 * the whole again. Members that are absent or of the wrong kind leave the stored value alone,
 * whereas a list or map that is given replaces the old one entirely. The command-line program
 * switch goes on to rebuild the providers, which has to follow the save because the rebuild reads
 * the file again.
 */
#include "server/handlers/providers/catalogue.hpp"

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/models.hpp"
#include "server/handlers/common/body_members.hpp"
#include "server/handlers/providers/provider_reload.hpp"

namespace vexo::server::handlers::provider {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
using common::json_record::Value;

// Held from reading models.yaml to writing it back, so that no edit overwrites another's change.
std::mutex& catalogue_edit_mutex() {
  // A function-local static is created on first use, and the language makes that initialisation
  // thread-safe.
  static std::mutex mutex;
  return mutex;
}

// The string elements of an array, in order; other elements are dropped.
std::vector<std::string> catalogue_strings(const Value& array) {
  std::vector<std::string> out;
  for (const auto& item : array.items) {
    if (item.kind == Value::Kind::String) out.push_back(item.text);
  }
  return out;
}

// Returns null for a member of another kind as well as for a missing one, so callers treat both as
// "not given". The pointer refers into body.
const Value* catalogue_member_of(const Value& body, std::string_view name, Value::Kind kind) {
  const Value* member = any_member(body, name);
  return member != nullptr && member->kind == kind ? member : nullptr;
}

void catalogue_set_text(const Value& body, std::string_view name, std::string& field) {
  if (auto text = string_member(body, name)) field = std::move(*text);
}

// Requires catalogue.task_routing to hold a value, as it is dereferenced unchecked;
// catalogue_task_routing fills it in first. The task texts merge one by one, while fallbacks and
// aliases are replaced as a whole.
void catalogue_apply_routing(config::ModelsConfig& catalogue, const Value& body) {
  auto& routing = *catalogue.task_routing;
  catalogue_set_text(body, "vision", routing.vision);
  catalogue_set_text(body, "audio", routing.audio);
  catalogue_set_text(body, "reasoning", routing.reasoning);
  catalogue_set_text(body, "code", routing.code);
  catalogue_set_text(body, "general", routing.general);
  if (const Value* fallbacks = catalogue_member_of(body, "fallbacks", Value::Kind::Object)) {
    // Clearing first means a task the body leaves out loses its list. For example {"code": ["a",
    // 3], "audio": "b"} leaves just code with ["a"]: the number is dropped, and audio is skipped
    // because it is no array.
    routing.fallbacks.clear();
    for (std::size_t i = 0; i < fallbacks->keys.size(); ++i) {
      if (fallbacks->items[i].kind != Value::Kind::Array) continue;
      // keys and items run in parallel: keys[i] is the name of items[i].
      routing.fallbacks[fallbacks->keys[i].text] = catalogue_strings(fallbacks->items[i]);
    }
  }
  if (const Value* lanes = catalogue_member_of(body, "laneRouting", Value::Kind::Object)) {
    // Lane routing is optional in the catalogue, so the first edit creates it. Lanes the body does
    // not name keep their text.
    if (!catalogue.lane_routing) catalogue.lane_routing = config::models::LaneRouting{};
    catalogue_set_text(*lanes, "heartbeat", catalogue.lane_routing->heartbeat);
    catalogue_set_text(*lanes, "events", catalogue.lane_routing->events);
    catalogue_set_text(*lanes, "comm", catalogue.lane_routing->comm);
    catalogue_set_text(*lanes, "subagent", catalogue.lane_routing->subagent);
  }
  if (const Value* aliases = catalogue_member_of(body, "aliases", Value::Kind::Array)) {
    // An empty array therefore removes all aliases, while a body without the member keeps them.
    catalogue.aliases.clear();
    for (const auto& item : aliases->items) {
      auto alias = string_member(item, "alias");
      auto model_id = string_member(item, "modelId");
      // An entry needs both texts; one with only alias or only modelId is left out and the rest
      // are still taken.
      if (alias && model_id) catalogue.aliases.push_back({std::move(*alias), std::move(*model_id)});
    }
  }
}

Outcome catalogue_models_config(const Value& body) {
  // Must come before the load: locking only around the save would let a second edit start from a
  // catalogue that lacks this one.
  std::lock_guard lock(catalogue_edit_mutex());
  auto catalogue = config::models::load_models_config();
  if (!catalogue.defaults) catalogue.defaults = config::models::Defaults{};
  // An empty primary is ignored, so this route cannot blank the default model.
  if (auto primary = string_member(body, "primary"); primary && !primary->empty()) {
    catalogue.defaults->primary = std::move(*primary);
  }
  if (const Value* fallbacks = catalogue_member_of(body, "fallbacks", Value::Kind::Array)) {
    catalogue.defaults->fallbacks = catalogue_strings(*fallbacks);
  }
  if (auto saved = config::models::save_models_config(catalogue); !saved) {
    return std::unexpected(common::AppError::server(saved.error()));
  }
  // Reports the primary now in the catalogue, which is the earlier one when the body gave none.
  return Json{{"success", true}, {"primary", catalogue.defaults->primary}};
}

Outcome catalogue_task_routing(const Value& body) {
  std::lock_guard lock(catalogue_edit_mutex());
  auto catalogue = config::models::load_models_config();
  if (!catalogue.task_routing) catalogue.task_routing = config::models::TaskRouting{};
  catalogue_apply_routing(catalogue, body);
  if (auto saved = config::models::save_models_config(catalogue); !saved) {
    return std::unexpected(common::AppError::server(saved.error()));
  }
  return Json{{"message", "Task routing updated successfully"}};
}

Outcome catalogue_cli_provider(const AppState& state, std::string_view cli_id, const Value& body) {
  const auto active = bool_member(body, "active");
  // Checked before the lock and the file are touched, so a bad body costs no read.
  if (!active) return std::unexpected(common::AppError::validation("active field is required"));
  {
    // The inner block ends the lock before the providers are rebuilt, so other edits do not wait
    // for that.
    std::lock_guard lock(catalogue_edit_mutex());
    auto catalogue = config::models::load_models_config();
    auto entry = std::find_if(catalogue.cli_providers.begin(), catalogue.cli_providers.end(),
                              [&](const auto& candidate) { return candidate.id == cli_id; });
    if (entry == catalogue.cli_providers.end()) {
      return std::unexpected(common::AppError::validation("CLI provider not found"));
    }
    entry->active = *active;
    if (auto saved = config::models::save_models_config(catalogue); !saved) {
      return std::unexpected(common::AppError::validation(saved.error()));
    }
  }
  reload_providers(state);
  return Json{{"message", "CLI provider " + std::string(cli_id) + " updated"}};
}

}  // namespace

middleware::Answer update_models_config(const RequestBody& body) {
  auto value = read_json_body(body);
  // The error is already a finished answer and is returned as it is; to_answer is for the outcomes
  // of the helpers.
  if (!value) return value.error();
  return to_answer(catalogue_models_config(*value));
}

middleware::Answer update_task_routing(const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(catalogue_task_routing(*value));
}

middleware::Answer update_cli_provider(const AppState& state, std::string_view cli_id, const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(catalogue_cli_provider(state, cli_id, *value));
}

}  // namespace vexo::server::handlers::provider
