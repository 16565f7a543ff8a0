// POST /roles: a blank role, active at once, or a role installed from its definition with its directory,
// bindings, triggers and dependencies.
#include <mutex>
#include <nlohmann/json.hpp>

#include "agent/orchestration/role_worker.hpp"
#include "common/fs.hpp"
#include "common/log.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "db/queries/roles.hpp"
#include "pakt/role.hpp"
#include "server/deps/cascade.hpp"
#include "server/deps/collectors.hpp"
#include "server/handlers/roles/role_document.hpp"
#include "server/handlers/roles/role_files.hpp"
#include "server/handlers/roles/role_shapes.hpp"
#include "server/handlers/roles/roles.hpp"
#include "server/startup/active_roles.hpp"
#include "workflow/events.hpp"
#include "workflow/triggers.hpp"

namespace vexo::server::handlers::roles {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// Reads an optional string member. A body that is not an object, a missing key and a value of
// another type all give nullopt, so {"name": 5} counts as no name at all. An empty string is still
// a value.
std::optional<std::string> create_text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body.at(key).is_string()) return std::nullopt;
  return body.at(key).get<std::string>();
}

// The view borrows from the optional passed in, so that optional must outlive every use of the
// view. Callers therefore pass named locals or members, not temporaries.
std::optional<std::string_view> create_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The flat trigger of a binding row.
std::pair<std::string, std::string> create_trigger_columns(const pakt::RoleTrigger& trigger) {
  // The variant is flattened to a type name and one configuration string. An alternative that none
  // of the tests match falls through to "manual" with an empty configuration.
  if (const auto* schedule = std::get_if<pakt::RoleTrigger::Schedule>(&trigger.kind))
    return {"schedule", schedule->cron};
  if (const auto* beat = std::get_if<pakt::RoleTrigger::Heartbeat>(&trigger.kind)) {
    // A window follows the interval after a bar: interval "30m" with window "9-17" gives
    // "30m|9-17", and without a window it is just "30m".
    return {"heartbeat", beat->window ? beat->interval + "|" + *beat->window : beat->interval};
  }
  if (const auto* event = std::get_if<pakt::RoleTrigger::Event>(&trigger.kind)) {
    std::string joined;
    // Sources "a" and "b" become "a,b". create_register_triggers splits at the commas again, so a
    // source must not contain a comma itself.
    for (const auto& source : event->sources) joined += (joined.empty() ? "" : ",") + source;
    return {"event", joined};
  }
  return {"manual", ""};
}

// The activities as stored in a binding row: every member, in the record's order.
std::optional<std::string> create_activities_text(const std::vector<pakt::RoleActivity>& activities) {
  // No activities are stored as no value, not as the text "[]".
  if (activities.empty()) return std::nullopt;
  // The plain json type sorts its keys, while ordered_json keeps insertion order. The order of the
  // assignments below is therefore the order in the stored text.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& a : activities) {
    nlohmann::ordered_json item;
    item["id"] = a.id;
    item["intent"] = a.intent;
    item["skills"] = a.skills;
    item["mcps"] = a.mcps;
    item["cmds"] = a.cmds;
    item["model"] = a.model;
    item["steps"] = a.steps;
    item["token_budget"] = {{"max", a.token_budget.max}};
    item["on_error"] = {{"retry", a.on_error.retry},
                        {"fallback", std::string(pakt::fallback_name(a.on_error.fallback))}};
    list.push_back(std::move(item));
  }
  return list.dump();
}

// Stores the binding rows of the configuration and reports each.
Json create_store_bindings(const db::DbPool& pool, const std::string& role_id, const pakt::RoleConfig& config) {
  // Gets one entry for each binding, whether it was stored or not.
  Json report = Json::array();
  for (const auto& [name, binding] : config.workflows) {
    const auto [type, trigger_config] = create_trigger_columns(binding.trigger);
    std::optional<std::string> inputs;
    // A binding without inputs leaves the column unset. create_register_triggers then falls back
    // to an empty object.
    if (!binding.inputs.empty()) {
      Json object = Json::object();
      for (const auto& [input, value] : binding.inputs) object[input] = value;
      inputs = object.dump();
    }
    const auto activities = create_activities_text(binding.activities);
    // description, inputs and activities are named locals because the query input takes views of
    // them, which must stay valid until the call below returns.
    const std::optional<std::string> description =
        binding.description.empty() ? std::nullopt : std::optional(binding.description);
    auto stored = q::create_role_workflow(pool, q::RoleWorkflowInput{.role_id = role_id,
                                                                     .binding_name = name,
                                                                     .trigger_type = type,
                                                                     .trigger_config = trigger_config,
                                                                     .description = create_view(description),
                                                                     .inputs = create_view(inputs),
                                                                     .emit = create_view(binding.emit),
                                                                     .activities = create_view(activities)});
    if (stored) {
      report.push_back(Json{
          {"binding", name}, {"hasActivities", !binding.activities.empty()}, {"status", "ok"}, {"triggerType", type}});
    } else {
      // A failed binding is logged and reported, and the loop goes on, so one bad binding does not
      // keep the others from being stored.
      VLOG_WARN(kRolesTarget, "failed to upsert role workflow",
                {{"role", role_id}, {"binding", name}, {"error", stored.error().message()}});
      report.push_back(Json{{"binding", name}, {"error", stored.error().message()}, {"status", "error"}});
    }
  }
  return report;
}

// The schedule jobs and event subscriptions of the stored rows.
void create_register_triggers(const AppState& state, const std::string& role_id, const pakt::RoleConfig& config) {
  // Works from the rows read back and not from the configuration, so a binding whose insert failed
  // gets no trigger. It must run after create_store_bindings.
  auto rows = q::list_role_workflows(state.db, role_id);
  if (!rows) return;
  workflow::triggers::register_role_trigger(role_id, *rows, state.db);
  // Schedules are registered above in any case; only the event part depends on this service being
  // present.
  if (!state.event_subscriptions) return;
  auto role = q::get_role(state.db, role_id);
  // The name is needed only for the emit prefix below. If the role cannot be read, its id takes
  // the place of the name.
  const std::string role_name = role && *role ? (*role)->name : role_id;
  for (const auto& row : *rows) {
    if (row.trigger_type != "event") continue;
    // The row supplies the sources and inputs, while the inline definition and the emitted event
    // come from the parsed configuration. A row without a match there is subscribed with neither.
    const auto found = config.workflows.find(row.binding_name);
    std::optional<std::string> definition;
    std::optional<std::string> emit;
    if (found != config.workflows.end()) {
      if (!found->second.activities.empty()) definition = found->second.to_inline_workflow(row.binding_name);
      // The emitted event is put under the role's slug: with slug "my-agent" and emit "done" the
      // result is "my-agent.done".
      if (found->second.emit) emit = agent_slug(role_name) + "." + *found->second.emit;
    }
    // Without inputs of its own the binding still gets the event's data: the dispatcher adds it to objects only.
    Json inputs = Json::object();
    if (row.inputs) {
      // Parsing without exceptions marks bad text as discarded. Both that and a stored null keep
      // the empty object from above.
      auto parsed = Json::parse(*row.inputs, nullptr, false);
      if (!parsed.is_discarded() && !parsed.is_null()) inputs = std::move(parsed);
    }
    // Splits at commas and trims each part. For "a, b" the first pass takes "a" and moves start to
    // 2, the second finds no comma, takes "b" up to size 4 and sets start to 5, which ends the
    // loop.
    std::size_t start = 0;
    while (start <= row.trigger_config.size()) {
      auto end = row.trigger_config.find(',', start);
      if (end == std::string::npos) end = row.trigger_config.size();
      const auto source = common::text::trim(std::string_view(row.trigger_config).substr(start, end - start));
      // Each source gets its own subscription. definition, emit and inputs are passed as copies
      // because the next source needs them again.
      state.event_subscriptions->subscribe_binding(workflow::EventSubscription{.source = std::string(source),
                                                                               .role = role_id,
                                                                               .binding = row.binding_name,
                                                                               .definition = definition,
                                                                               .emit = emit,
                                                                               .inputs = inputs});
      start = end + 1;
    }
  }
}

// ROLE.md, role.json and (when missing) manifest.json in the role's own directory; failures only skip files.
void create_write_files(const db::DbPool& pool, const q::RoleRow& row, const std::string& role_md,
                        const std::string& role_json_text) {
  const auto dir = new_role_dir(pool, row.name, row.id);
  if (!dir) return;
  std::error_code error;
  std::filesystem::create_directories(*dir, error);
  // Leaving here also skips set_role_pakt_path, so the row does not point at a directory that
  // could not be made.
  if (error) return;
  (void)common::fs::write_file_atomic(*dir / "ROLE.md", role_md);
  (void)common::fs::write_file_atomic(*dir / "role.json", role_json_text);
  // A manifest that is already there is kept as it is. The overload with an error code reports a
  // failed check without throwing.
  if (!std::filesystem::exists(*dir / "manifest.json", error)) {
    const Json manifest{{"description", row.description}, {"name", row.name}, {"type", "role"}, {"version", "1.0.0"}};
    (void)common::fs::write_file_atomic(*dir / "manifest.json", manifest.dump(2));
  }
  (void)q::set_role_pakt_path(pool, dir->string(), row.id);
}

// The row comes first, because a failed insert must leave no active entry, worker or message
// behind. Then follow the active entry, the worker and the two events.
Outcome create_blank(const AppState& state) {
  const std::string id = common::random::uuid_v4();
  const std::string name = "New Agent";
  auto row = q::create_role(state.db, id, std::nullopt, name, "", kBlankRoleMd, "{}", std::nullopt, std::nullopt);
  if (!row) return std::unexpected(row.error());
  {
    // The exclusive lock covers only the map change; the worker restart and the hub messages run
    // after it is released.
    std::unique_lock lock(state.active_roles->mutex);
    state.active_roles->roles.insert_or_assign(id,
                                               active_role_entry(id, name, std::string(kBlankRoleMd), std::nullopt));
  }
  if (state.role_workers) state.role_workers->restart_role(id, name);
  if (state.hub) {
    state.hub->send("role_installed", Json{{"name", name}, {"roleId", id}});
    state.hub->send("role_activated", Json{{"name", name}, {"roleId", id}});
  }
  return Json{{"activated", true}, {"role", {{"id", id}, {"name", name}}}};
}

// All refusals of the input come before create_role, so a rejected request stores nothing. Once
// the row exists, trouble with files or bindings no longer fails the request; binding errors
// appear in installReport instead.
Outcome create_from_definition(const AppState& state, const Json& body) {
  const auto role_md = create_text(body, "roleMd");
  if (!role_md) return std::unexpected(common::AppError::validation("roleMd required"));
  auto parsed = parse_frontmatter(*role_md);
  if (!parsed) return std::unexpected(parsed.error());
  // A reference into parsed, which must therefore stay alive and unmoved for the rest of the
  // function.
  const RoleFrontmatter& front = parsed->frontmatter;

  const std::string id = common::random::uuid_v4();
  // "kind" wins; "code" is read only when "kind" is missing or not a string.
  auto kind = create_text(body, "kind");
  if (!kind) kind = create_text(body, "code");
  std::string name = front.name;
  // The front matter's name takes precedence, and the body's name only fills a gap. The
  // description below follows the same order but may end up empty.
  if (name.empty()) {
    auto given = create_text(body, "name");
    if (!given) return std::unexpected(common::AppError::validation("name required in body or frontmatter"));
    name = std::move(*given);
  }
  const std::string description =
      !front.description.empty() ? front.description : create_text(body, "description").value_or("");

  const auto config_text = role_json_from_body(body);
  std::optional<pakt::RoleConfig> config;
  if (config_text) {
    // Text that does not parse as a role configuration leaves config empty. The role is then
    // created from its front matter alone, without bindings.
    if (auto read = pakt::role::parse_role_config(*config_text)) config = std::move(*read);
  }
  std::vector<std::string> skills = front.skills;
  if (config) {
    // Merges without duplicates, front matter first: [a, b] and [b, c] give [a, b, c].
    for (const auto& skill : config->skills) {
      if (std::find(skills.begin(), skills.end(), skill) == skills.end()) skills.push_back(skill);
    }
  }
  const Json pricing = front.pricing ? pricing_json(*front.pricing) : Json(nullptr);
  Json value;
  if (config) {
    // The raw text is parsed again instead of serializing config, so members that RoleConfig does
    // not carry survive in the stored document.
    value = Json::parse(*config_text, nullptr, false);
    if (value.is_discarded()) value = nullptr;
    if (value.is_object()) {
      // Only missing members are filled in. What the configuration states itself wins over the
      // front matter.
      if (!value.contains("workflows")) value["workflows"] = Json::object();
      if (!value.contains("skills")) value["skills"] = skills;
      if (front.pricing && !value.contains("pricing")) value["pricing"] = pricing;
    }
  } else {
    value = Json{{"pricing", pricing}, {"skills", skills}, {"workflows", Json::object()}};
  }

  const std::optional<std::string> pricing_model = front.pricing ? std::optional(front.pricing->model) : std::nullopt;
  const std::optional<double> pricing_cost = front.pricing ? std::optional(front.pricing->cost) : std::nullopt;
  auto row = q::create_role(state.db, id, create_view(kind), name, description, *role_md, value.dump(),
                            create_view(pricing_model), pricing_cost);
  if (!row) return std::unexpected(row.error());
  // The row holds the completed document, while role.json gets the configuration text as given, if
  // there was one.
  create_write_files(state.db, *row, *role_md, config_text.value_or(value.dump()));

  Json report = Json::array();
  if (config) {
    report = create_store_bindings(state.db, id, *config);
    // Needs the rows that the line above has just stored.
    create_register_triggers(state, id, *config);
    VLOG_INFO(kRolesTarget, "processed role bindings",
              {{"role", id}, {"bindings", static_cast<std::uint64_t>(config->workflows.size())}});
  }
  if (state.hub) state.hub->send("role_installed", Json{{"name", row->name}, {"roleId", row->id}});

  std::vector<deps::DepRef> dependencies = deps::collect_skill_dependencies(front.skills);
  if (config) {
    auto more = deps::collect_role_config_dependencies(*config);
    dependencies.insert(dependencies.end(), more.begin(), more.end());
  }
  // Stays null in the answer when there is nothing to install.
  Json cascade = nullptr;
  if (!dependencies.empty()) {
    deps::VisitedSet visited;
    cascade =
        deps::to_json(deps::install_dependencies(std::move(dependencies), deps::cascade_services(state), visited));
  }
  return Json{{"cascade", std::move(cascade)}, {"installReport", std::move(report)}, {"role", role_json(*row)}};
}

}  // namespace

middleware::Answer create(const AppState& state, const RequestBody& body) {
  if (auto read = read_json_body(body); !read) return read.error();
  const Json json = Json::parse(body.bytes, nullptr, false);
  // The type test must precede the conversion to bool, which throws for other types. {"blank": 1}
  // therefore takes the definition path.
  const bool blank = json.is_object() && json.contains("blank") && json.at("blank").is_boolean() && json.at("blank");
  return to_answer(blank ? create_blank(state) : create_from_definition(state, json));
}

}  // namespace vexo::server::handlers::roles
