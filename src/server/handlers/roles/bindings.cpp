// The workflow bindings of one role: kept in the role's configuration and in its binding rows, each change
// followed by its trigger. The routes of one role are serialised, so no change writes back a configuration
// that lacks another's.
#include <nlohmann/json.hpp>
#include <variant>

#include "db/queries/roles.hpp"
#include "server/handlers/roles/role_files.hpp"
#include "server/handlers/roles/role_shapes.hpp"
#include "server/handlers/roles/roles.hpp"
#include "workflow/events.hpp"
#include "workflow/triggers.hpp"

namespace vexo::server::handlers::roles {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// A refusal with its own status (the 409 of a name already taken) beside the usual errors.
using Refusal = std::variant<common::AppError, middleware::Answer>;
using Result = std::expected<Json, Refusal>;

// A plain error is turned into an answer by the shared error mapping; an answer that was already
// built, such as the 409, is passed on as it stands.
middleware::Answer bindings_answer(const Result& result) {
  if (result) return json_answer(*result);
  if (const auto* error = std::get_if<common::AppError>(&result.error())) return error_answer(*error);
  return std::get<middleware::Answer>(result.error());
}

Refusal bindings_error(common::AppError error) { return Refusal(std::move(error)); }

// The role and its configuration object: blank stored text is {}; anything else that is not a JSON object
// (or whose "workflows" is not one) is refused so that nothing is written over it.
struct RoleConfigView {
  // Kept whole because the configuration is stored through an update that takes the role's other
  // columns too; bindings_store_config hands them back unchanged from here.
  q::RoleRow row;
  Json config;
};
std::expected<RoleConfigView, common::AppError> bindings_role(const db::DbPool& pool, std::string_view id) {
  auto row = q::get_role(pool, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(common::AppError::not_found());
  auto config = stored_role_config((*row)->frontmatter);
  // The callers index into "workflows" without looking at its type again, so this check is what
  // keeps those accesses from throwing. {} and {"workflows": {}} pass; [] and {"workflows": []}
  // are refused.
  const bool usable =
      config && config->is_object() && (!config->contains("workflows") || config->at("workflows").is_object());
  if (!usable) return std::unexpected(common::AppError::validation("role configuration is not a JSON object"));
  return RoleConfigView{std::move(**row), std::move(*config)};
}

// A missing key, a value that is not a string and an object that is not one all give nullopt, so
// {"description": null} reads the same as no description.
std::optional<std::string> bindings_text(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key) || !object.at(key).is_string()) return std::nullopt;
  return object.at(key).get<std::string>();
}

// Unlike bindings_text this accepts any JSON value and returns its serialised text: [1,2] becomes
// "[1,2]", and an explicit null becomes the text "null", not nullopt.
std::optional<std::string> bindings_dump(const Json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return std::nullopt;
  return object.at(key).dump();
}

// The view borrows from the optional it is given, so that string must stay alive and unchanged for
// as long as the view is used. Pass a named variable, not a temporary that ends before the query
// runs.
std::optional<std::string_view> bindings_view(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

q::QueryResult<void> bindings_store_config(const db::DbPool& pool, const q::RoleRow& row, const Json& config) {
  return q::update_role(pool, row.name, row.description, row.role_md, config.dump(), bindings_view(row.pricing_model),
                        row.pricing_cost, row.id);
}

// The row of a binding written from its object, its trigger type word and its trigger text.
q::QueryResult<void> bindings_store_row(const db::DbPool& pool, std::string_view role_id, std::string_view name,
                                        std::string_view type, std::string_view trigger_config, const Json& binding) {
  // These four are named locals because the query input below holds only views into them; they
  // have to live until the call returns.
  const auto description = bindings_text(binding, "description");
  const auto inputs = bindings_dump(binding, "inputs");
  const auto emit = bindings_text(binding, "emit");
  const auto activities = bindings_dump(binding, "activities");
  return q::create_role_workflow(pool, q::RoleWorkflowInput{.role_id = role_id,
                                                            .binding_name = name,
                                                            .trigger_type = type,
                                                            .trigger_config = trigger_config,
                                                            .description = bindings_view(description),
                                                            .inputs = bindings_view(inputs),
                                                            .emit = bindings_view(emit),
                                                            .activities = bindings_view(activities)});
}

// Takes away both kinds of trigger without asking which one the binding had. A binding that
// changes from a schedule to an event therefore needs no special case in the caller.
void bindings_unregister(const AppState& state, std::string_view role_id, std::string_view name) {
  workflow::triggers::unregister_role_trigger(role_id, name, state.db);
  if (state.event_subscriptions) state.event_subscriptions->unsubscribe_binding(role_id, name);
}

// Answers from the database instead of echoing the request, so the client sees the row as stored.
// When no row has that name the workflow is null, which is not treated as an error.
Result bindings_reread(const db::DbPool& pool, std::string_view role_id, std::string_view name) {
  auto rows = q::list_role_workflows(pool, role_id);
  if (!rows) return std::unexpected(bindings_error(rows.error()));
  for (const auto& row : *rows) {
    if (row.binding_name == name) return Json{{"workflow", binding_json(row)}};
  }
  return Json{{"workflow", nullptr}};
}

// Works in a fixed order: check, store the configuration, store the row, register the trigger,
// write the role file. Each failed database write returns at once, so a trigger is registered only
// for a binding whose configuration and row were both stored.
Result bindings_create(const AppState& state, std::string_view id, const Json& body) {
  // Taken before the configuration is read and held until the return. The whole object is written
  // back, so two changes that had both read the old one would otherwise lose one of their
  // bindings.
  const auto lock = lock_role_config(id);
  auto role = bindings_role(state.db, id);
  if (!role) return std::unexpected(bindings_error(role.error()));
  const auto name = bindings_text(body, "bindingName");
  if (!name) return std::unexpected(bindings_error(common::AppError::validation("bindingName required")));
  const auto type = bindings_text(body, "triggerType");
  if (!type) return std::unexpected(bindings_error(common::AppError::validation("triggerType required")));
  // The body is known to be an object here: bindings_text has already found two members in it.
  const Json trigger_config = body.contains("triggerConfig") ? body.at("triggerConfig") : Json::object();
  Json& config = role->config;
  // Checked before the first write, so a name already in use leaves the existing binding as it
  // was.
  if (config.contains("workflows") && config.at("workflows").contains(*name)) {
    return std::unexpected(Refusal(middleware::json_error(409, "binding '" + *name + "' already exists")));
  }
  // The trigger is kept in two forms: as an object inside the configuration, made by
  // trigger_defaults, and as a text in the binding row, made by binding_trigger_config further
  // down. A change to one form has to keep the other in step.
  Json binding{{"trigger", trigger_defaults(*type, trigger_config)}};
  if (auto description = bindings_text(body, "description")) binding["description"] = *description;
  // These members are copied with whatever JSON type they have, while description and emit are
  // taken only when they are strings.
  for (const char* key : {"inputs", "activities", "budget"}) {
    if (body.contains(key)) binding[key] = body.at(key);
  }
  if (auto emit = bindings_text(body, "emit")) binding["emit"] = *emit;
  if (!config.contains("workflows")) config["workflows"] = Json::object();
  config["workflows"][*name] = binding;
  if (auto stored = bindings_store_config(state.db, role->row, config); !stored) {
    return std::unexpected(bindings_error(stored.error()));
  }
  const std::string trigger_text = binding_trigger_config(*type, trigger_config);
  if (auto stored = bindings_store_row(state.db, id, *name, *type, trigger_text, binding); !stored) {
    return std::unexpected(bindings_error(stored.error()));
  }
  register_bindings(state, id, *name, *type, trigger_text, config);
  write_role_json(existing_role_dir(role->row.pakt_path), config);
  return bindings_reread(state.db, id, *name);
}

// A partial update: members missing from the body keep their stored values. The name comes from
// the route and cannot be changed here, since the configuration key and the row are both addressed
// by it.
Result bindings_update(const AppState& state, std::string_view id, std::string_view name, const Json& body) {
  const auto lock = lock_role_config(id);
  auto role = bindings_role(state.db, id);
  if (!role) return std::unexpected(bindings_error(role.error()));
  Json& config = role->config;
  const std::string key(name);
  if (!config.contains("workflows") || !config.at("workflows").contains(key)) {
    return std::unexpected(bindings_error(common::AppError::not_found()));
  }
  // Copies, not references: the entry in config is overwritten below, while the stored trigger is
  // still needed after that to derive the row's type and text.
  const Json stored = config.at("workflows").at(key);
  const Json stored_trigger = stored.is_object() && stored.contains("trigger") ? stored.at("trigger") : Json(nullptr);
  const std::string stored_type = bindings_text(stored_trigger, "type").value_or("manual");

  // A stored binding that is not an object holds nothing that can be merged, so the update starts
  // from an empty one.
  Json binding = stored.is_object() ? stored : Json::object();
  const auto given_type = bindings_text(body, "triggerType");
  // An explicit null and a missing triggerConfig are treated alike; both mean that none was given.
  const Json given_config =
      body.is_object() && body.contains("triggerConfig") ? body.at("triggerConfig") : Json(nullptr);
  if (given_type)
    binding["trigger"] = trigger_defaults(*given_type, given_config.is_null() ? Json::object() : given_config);
  for (const char* member : {"description", "inputs", "activities", "budget"}) {
    if (body.is_object() && body.contains(member)) binding[member] = body.at(member);
  }
  // Three cases: a string replaces the event, any other value such as null removes it, and a
  // missing key leaves it alone.
  if (body.is_object() && body.contains("emit")) {
    if (body.at("emit").is_string()) {
      binding["emit"] = body.at("emit");
    } else {
      binding.erase("emit");
    }
  }
  config["workflows"][key] = binding;
  if (auto written = bindings_store_config(state.db, role->row, config); !written) {
    return std::unexpected(bindings_error(written.error()));
  }
  const std::string type = given_type.value_or(stored_type);
  // Without a given configuration the text is derived again from the stored trigger. An update
  // that carries only a description thus keeps its type, say "schedule", and its trigger settings.
  const Json& text_source =
      !given_config.is_null() ? given_config : (stored_trigger.is_null() ? Json::object() : stored_trigger);
  const std::string trigger_text = binding_trigger_config(type, text_source);
  if (auto written = bindings_store_row(state.db, id, name, type, trigger_text, binding); !written) {
    return std::unexpected(bindings_error(written.error()));
  }
  // The old trigger always goes first: subscribing again would otherwise run the binding twice per event.
  bindings_unregister(state, id, name);
  register_bindings(state, id, name, type, trigger_text, config);
  write_role_json(existing_role_dir(role->row.pakt_path), config);
  return bindings_reread(state.db, id, name);
}

// Erasing a name that the configuration lacks does nothing, so there is no not-found check for the
// binding itself. The trigger is removed only after both database writes have succeeded.
Result bindings_delete(const AppState& state, std::string_view id, std::string_view name) {
  const auto lock = lock_role_config(id);
  auto role = bindings_role(state.db, id);
  if (!role) return std::unexpected(bindings_error(role.error()));
  Json& config = role->config;
  // The check is needed because operator[] would insert a null "workflows" and erase throws on
  // null.
  if (config.contains("workflows")) config["workflows"].erase(std::string(name));
  if (auto written = bindings_store_config(state.db, role->row, config); !written) {
    return std::unexpected(bindings_error(written.error()));
  }
  if (auto deleted = q::delete_role_workflow(state.db, id, name); !deleted) {
    return std::unexpected(bindings_error(deleted.error()));
  }
  bindings_unregister(state, id, name);
  write_role_json(existing_role_dir(role->row.pakt_path), config);
  return Json{{"message", "Binding '" + std::string(name) + "' deleted"}};
}

// Switches the binding's row only; the configuration and the role file are not written. The role
// is read directly rather than through bindings_role, so a configuration that is not a usable
// object does not block the switch.
Result bindings_toggle(const AppState& state, std::string_view id, std::string_view name) {
  const auto lock = lock_role_config(id);
  auto role = q::get_role(state.db, id);
  if (!role) return std::unexpected(bindings_error(role.error()));
  if (!*role) return std::unexpected(bindings_error(common::AppError::not_found()));
  auto active = q::toggle_role_workflow(state.db, id, name);
  if (!active) return std::unexpected(bindings_error(active.error()));
  if (!*active) {
    bindings_unregister(state, id, name);
  } else {
    // Subscriptions left from before go first, so that switching on never subscribes a binding twice; the
    // cron job is upserted and keeps its history.
    if (state.event_subscriptions) state.event_subscriptions->unsubscribe_binding(id, name);
    // Needed only for the activities and the emitted event. If it cannot be read, an empty object
    // stands in and the event binding is subscribed without either.
    const Json config = stored_role_config((*role)->frontmatter).value_or(Json::object());
    if (auto rows = q::list_role_workflows(state.db, id)) {
      for (const auto& row : *rows) {
        // The type and the text come from the row, which already holds the trigger in the form
        // that register_bindings expects, so nothing is derived again.
        if (row.binding_name == name) register_bindings(state, id, name, row.trigger_type, row.trigger_config, config);
      }
    }
  }
  return Json{{"bindingName", name}, {"isActive", *active}};
}

// The role is looked up first so that an unknown id answers not found, while a known role without
// bindings answers a count of 0 and an empty list.
Result bindings_list(const db::DbPool& pool, std::string_view id) {
  auto role = q::get_role(pool, id);
  if (!role) return std::unexpected(bindings_error(role.error()));
  if (!*role) return std::unexpected(bindings_error(common::AppError::not_found()));
  auto rows = q::list_role_workflows(pool, id);
  if (!rows) return std::unexpected(bindings_error(rows.error()));
  Json list = Json::array();
  for (const auto& row : *rows) list.push_back(binding_json(row));
  return Json{{"count", rows->size()}, {"workflows", std::move(list)}};
}

}  // namespace

middleware::Answer list_bindings(const AppState& state, std::string_view id) {
  return bindings_answer(bindings_list(state.db, id));
}

middleware::Answer create_binding(const AppState& state, std::string_view id, const RequestBody& body) {
  if (auto read = read_json_body(body); !read) return read.error();
  // This parse has exceptions switched off: bad text would give a discarded value, not a throw. A
  // body that read_json_body refuses has already been answered above.
  return bindings_answer(bindings_create(state, id, Json::parse(body.bytes, nullptr, false)));
}

middleware::Answer update_binding(const AppState& state, std::string_view id, std::string_view name,
                                  const RequestBody& body) {
  if (auto read = read_json_body(body); !read) return read.error();
  return bindings_answer(bindings_update(state, id, name, Json::parse(body.bytes, nullptr, false)));
}

middleware::Answer delete_binding(const AppState& state, std::string_view id, std::string_view name) {
  return bindings_answer(bindings_delete(state, id, name));
}

middleware::Answer toggle_binding(const AppState& state, std::string_view id, std::string_view name) {
  return bindings_answer(bindings_toggle(state, id, name));
}

}  // namespace vexo::server::handlers::roles
