/*
 * Builds the model listing and changes the flags of single models. The listing joins two sources:
 * model rows are read from the database on each call, while routing, aliases and programs come
 * from the catalogue and detection results held in the application state. An edit to models.yaml
 * alone therefore does not show up here, but a changed flag does. The update looks the row up by
 * provider and model id, then writes by the row's own id. The local server's status is asked for
 * directly and touches neither source.
 */
#include "server/handlers/providers/models.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "ai/providers/ollama_models.hpp"
#include "db/queries/provider_models.hpp"
#include "server/handlers/common/body_members.hpp"

namespace vexo::server::handlers::provider {

namespace {

using Json = nlohmann::json;
namespace q = db::queries;

// A stored JSON array of strings; anything else (NULL, another value, a non-string element) is empty.
Json models_string_array(const std::optional<std::string>& text) {
  if (!text) return Json::array();
  // With exceptions turned off, bad text parses to a discarded value, which fails the is_array
  // test below like any other non-array.
  auto parsed = Json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return Json::array();
  for (const auto& item : parsed) {
    // One wrong element empties the whole result: ["text", 1] gives [], not ["text"].
    if (!item.is_string()) return Json::array();
  }
  return parsed;
}

// A missing price counts as 0.0. An infinite or NaN price becomes null, since JSON has no number
// for it.
Json models_price(const std::optional<double>& price) {
  if (!price) return 0.0;
  if (!std::isfinite(*price)) return nullptr;
  return *price;
}

// NULL columns get plain defaults: a context window of 0 and both flags false. A flag is true only
// for exactly 1.
Json models_entry(const q::ProviderModelRow& row) {
  Json entry{{"id", row.model_id},
             {"displayName", row.display_name},
             {"contextWindow", row.context_window.value_or(0)},
             {"capabilities", models_string_array(row.capabilities)},
             {"kind", models_string_array(row.kind)},
             {"preferred", row.preferred.value_or(0) == 1},
             {"isActive", row.is_active.value_or(0) == 1}};
  // The pricing member is left out when both prices are NULL. With one present the other is filled
  // in: input 2.5 and output NULL give {"input": 2.5, "output": 0.0}.
  if (row.input_price || row.output_price) {
    entry["pricing"] = Json{{"input", models_price(row.input_price)}, {"output", models_price(row.output_price)}};
  }
  return entry;
}

Json models_task_routing(const config::ModelsConfig& catalogue) {
  // Null tells the client that the catalogue has no such section, as opposed to a section with
  // empty texts.
  if (!catalogue.task_routing) return nullptr;
  const auto& routing = *catalogue.task_routing;
  Json fallbacks = Json::object();
  for (const auto& [task, list] : routing.fallbacks) fallbacks[task] = list;
  return Json{{"vision", routing.vision}, {"audio", routing.audio},     {"reasoning", routing.reasoning},
              {"code", routing.code},     {"general", routing.general}, {"fallbacks", std::move(fallbacks)}};
}

// Unlike the task routing, empty lanes are omitted. A section with only comm set gives one member,
// and a section with none set gives {}, while a missing section gives null.
Json models_lane_routing(const config::ModelsConfig& catalogue) {
  if (!catalogue.lane_routing) return nullptr;
  const auto& lanes = *catalogue.lane_routing;
  Json out = Json::object();
  // Holds pointers into the catalogue, so the texts are copied only when they go into the result.
  const std::pair<const char*, const std::string*> members[] = {
      {"heartbeat", &lanes.heartbeat}, {"events", &lanes.events}, {"comm", &lanes.comm}, {"subagent", &lanes.subagent}};
  for (const auto& [key, value] : members) {
    if (!value->empty()) out[key] = *value;
  }
  return out;
}

Json models_cli_status(const config::cli_detect::CliStatus& status) {
  return Json{{"installed", status.installed}, {"authenticated", status.version_ok}, {"version", status.version}};
}

Json models_catalogue_members(const config::ModelsConfig& catalogue, const config::cli_detect::DetectedClis& clis) {
  Json aliases = Json::array();
  for (const auto& alias : catalogue.aliases) aliases.push_back({{"alias", alias.alias}, {"modelId", alias.model_id}});
  Json cli_providers = Json::array();
  // An entry whose active switch was never set is listed as inactive.
  for (const auto& entry : catalogue.cli_providers) {
    cli_providers.push_back({{"id", entry.id},
                             {"displayName", entry.display_name},
                             {"command", entry.command},
                             {"installHint", entry.install_hint},
                             {"models", entry.models},
                             {"defaultModel", entry.default_model},
                             {"active", entry.active.value_or(false)}});
  }
  return Json{{"taskRouting", models_task_routing(catalogue)},
              {"laneRouting", models_lane_routing(catalogue)},
              {"aliases", std::move(aliases)},
              {"availableCLIs",
               {{"claude", clis.claude.installed}, {"codex", clis.codex.installed}, {"gemini", clis.gemini.installed}}},
              {"cliStatuses",
               {{"claude", models_cli_status(clis.claude)},
                {"codex", models_cli_status(clis.codex)},
                {"gemini", models_cli_status(clis.gemini)}}},
              {"cliProviders", std::move(cli_providers)}};
}

// Both switches are optional, and a body with neither still gets the "updated" message. An error
// on active returns before preferred is tried.
std::expected<Json, common::AppError> models_update(const AppState& state, std::string_view provider,
                                                    std::string_view model_id, const common::json_record::Value& body) {
  // Two layers of result: the outer one is a failed query, the inner one a model that does not
  // exist. The row is needed for its id, which the writes below use.
  auto row = q::get_provider_model(state.db, provider, model_id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(common::AppError::not_found());
  if (const auto active = bool_member(body, "active")) {
    if (auto done = q::set_provider_model_active(state.db, (*row)->id, *active ? 1 : 0); !done) {
      return std::unexpected(done.error());
    }
  }
  if (const auto preferred = bool_member(body, "preferred")) {
    if (auto done = q::set_provider_model_preferred(state.db, (*row)->id, *preferred ? 1 : 0); !done) {
      return std::unexpected(done.error());
    }
  }
  return Json{{"message", "Model " + std::string(model_id) + " updated"}};
}

}  // namespace

std::expected<Json, common::AppError> build_models_response(const AppState& state) {
  auto rows = q::list_provider_models(state.db);
  if (!rows) return std::unexpected(rows.error());
  Json models = Json::object();
  // Indexing a new provider creates a null, and push_back turns that null into an array. Within a
  // provider the models keep the order of the query.
  for (const auto& row : *rows) models[row.provider].push_back(models_entry(row));
  // These empty values are used when start-up left no catalogue or detection result, so the answer
  // still has all its members.
  const config::ModelsConfig empty_catalogue;
  const config::cli_detect::DetectedClis none_found;
  Json answer =
      models_catalogue_members(state.models ? *state.models : empty_catalogue, state.clis ? *state.clis : none_found);
  answer["models"] = std::move(models);
  return answer;
}

middleware::Answer list_models(const AppState& state) { return to_answer(build_models_response(state)); }

middleware::Answer update_model(const AppState& state, std::string_view provider, std::string_view model_id,
                                const RequestBody& body) {
  auto value = read_json_body(body);
  if (!value) return value.error();
  return to_answer(models_update(state, provider, model_id, *value));
}

// Availability is asked first, and the model list is fetched only from a server that answered. If
// that fetch then fails, the answer is still available true, with an empty list.
middleware::Answer local_models_status(const std::string& address) {
  namespace ollama = ai::providers::ollama;
  if (!ollama::is_available(address)) return json_answer(Json{{"available", false}, {"models", Json::array()}});
  auto names = ollama::list_models(address);
  return json_answer(Json{{"available", true}, {"models", names ? Json(*names) : Json::array()}});
}

}  // namespace vexo::server::handlers::provider
