// Role activation: the enabled flag, the registry record, the worker and the cloud's loop agent move together;
// and the trigger registration of one binding that the binding routes share.
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "agent/orchestration/role_worker.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "pakt/role.hpp"
#include "server/codes/agent_registration.hpp"
#include "server/handlers/common/json_or_null.hpp"
#include "server/handlers/roles/role_shapes.hpp"
#include "server/handlers/roles/roles.hpp"
#include "server/startup/active_roles.hpp"
#include "workflow/events.hpp"

namespace vexo::server::handlers::roles {

namespace {

using Json = nlohmann::json;
using Outcome = std::expected<Json, common::AppError>;
namespace q = db::queries;

// Announces the role as an agent of the bot's first loop; runs detached, failures logged.
void activation_register_task(const AppState& state, std::string name) {
  // The thread holds its own copies of the state and the name, because it may outlive the request
  // whose references it was given. Activation answers the same whether or not this registration
  // succeeds.
  std::thread([state, name = std::move(name)] {
    if (auto registered = codes::register_agent_in_loops(state, name, agent_slug(name)); !registered) {
      VLOG_WARN(kRolesTarget, "failed to register agent in loop",
                {{"role", name}, {"error", registered.error().message()}});
    }
  }).detach();
}

// Withdraws the agent from the bot's first loop; runs detached, failures logged.
void activation_deregister_task(const AppState& state, std::string slug) {
  std::thread([state, slug = std::move(slug)] {
    if (auto removed = codes::deregister_agent_from_loops(state, slug); !removed) {
      VLOG_WARN(kRolesTarget, "failed to deregister agent from loop",
                {{"agent", slug}, {"error", removed.error().message()}});
    }
  }).detach();
}

// The binding of that name in the configuration when it reads as a binding.
std::optional<pakt::WorkflowBinding> activation_binding(const Json& config, std::string_view name) {
  // Each level is checked before it is entered, since at() throws on a missing key or a value of
  // the wrong type.
  if (!config.is_object() || !config.contains("workflows") || !config.at("workflows").is_object()) return std::nullopt;
  const auto& workflows = config.at("workflows");
  const auto found = workflows.find(std::string(name));
  if (found == workflows.end()) return std::nullopt;
  // The parser takes a whole role configuration as text, so the one binding is wrapped in a
  // document of its own: for a binding "daily" that is {"workflows": {"daily": ...}}. Neighbouring
  // bindings are not parsed here, so they cannot make this one fail.
  auto parsed = pakt::role::parse_role_config(Json{{"workflows", {{std::string(name), *found}}}}.dump());
  if (!parsed) return std::nullopt;
  return parsed->workflows.begin()->second;
}

// Looks in three places: the configuration's string name, the stored role row, then the id itself.
// A failed database read also ends at the id, so the caller needs no error path.
std::string activation_role_name(const AppState& state, std::string_view role_id, const Json& config) {
  if (config.is_object() && config.contains("name") && config.at("name").is_string()) return config.at("name");
  auto row = q::get_role(state.db, role_id);
  if (row && *row) return (*row)->name;
  return std::string(role_id);
}

// The role is read before anything changes, so an unknown id ends in not found with no flag
// written. A failure to store the flag returns before the registry, the worker and the loop agent
// are touched. Activating an active role again replaces its entry and restarts its worker.
Outcome activation_activate(const AppState& state, std::string_view id) {
  auto row = q::get_role(state.db, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(common::AppError::not_found());
  const q::RoleRow& role = **row;
  if (auto enabled = q::set_role_enabled(state.db, true, id); !enabled) return std::unexpected(enabled.error());
  {
    std::unique_lock lock(state.active_roles->mutex);
    state.active_roles->roles.insert_or_assign(role.id,
                                               active_role_entry(role.id, role.name, role.role_md, role.frontmatter));
  }
  if (state.role_workers) state.role_workers->restart_role(role.id, role.name);
  activation_register_task(state, role.name);
  if (state.hub) state.hub->send("role_activated", Json{{"roleId", id}, {"name", role.name}});
  return Json{{"roleId", id}, {"name", role.name}, {"status", "active"}};
}

// The registry entry, not the role row, decides whether the role was active. A failed write of the
// flag is only logged, so a database error does not keep a running role from being stopped.
Outcome activation_deactivate(const AppState& state, std::string_view id) {
  if (auto disabled = q::set_role_enabled(state.db, false, id); !disabled) {
    VLOG_WARN(kRolesTarget, "failed to persist role disabled state",
              {{"role", id}, {"error", disabled.error().message()}});
  }
  // The worker's stop also cancels the role's runs and removes its subscriptions: it no longer reacts.
  if (state.role_workers) state.role_workers->stop_role(std::string(id));
  std::optional<agent::RoleEntry> removed;
  {
    std::unique_lock lock(state.active_roles->mutex);
    if (auto found = state.active_roles->roles.find(std::string(id)); found != state.active_roles->roles.end()) {
      // Moved out before the erase, because the name is still needed for the slug, the hub message
      // and the answer once the lock is released.
      removed = std::move(found->second);
      state.active_roles->roles.erase(found);
    }
  }
  if (!removed) return std::unexpected(common::AppError::not_found());
  activation_deregister_task(state, agent_slug(removed->name));
  if (state.hub) state.hub->send("role_deactivated", Json{{"roleId", id}, {"name", removed->name}});
  return Json{{"roleId", id}, {"name", removed->name}, {"status", "deactivated"}};
}

// The row is read after the flip, so the worker and the answer both follow the flag as stored:
// nonzero restarts the worker, zero stops it.
Outcome activation_toggle(const AppState& state, std::string_view id) {
  if (auto flipped = q::toggle_role(state.db, id); !flipped) return std::unexpected(flipped.error());
  auto row = q::get_role(state.db, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(common::AppError::not_found());
  if (state.role_workers) {
    if ((*row)->is_enabled != 0) {
      state.role_workers->restart_role((*row)->id, (*row)->name);
    } else {
      state.role_workers->stop_role((*row)->id);
    }
  }
  return Json{{"role", role_json(**row)}};
}

Json activation_list(const AppState& state) {
  Json entries = Json::array();
  // The shared lock covers the whole loop, including one role read per entry, so activations and
  // deactivations wait until the list is built. A role whose row cannot be read is still listed,
  // with an empty description.
  std::shared_lock lock(state.active_roles->mutex);
  for (const auto& [id, entry] : state.active_roles->roles) {
    auto row = q::get_role(state.db, id);
    const auto& config = entry.role_config;
    entries.push_back(Json{{"roleId", id},
                           {"name", entry.name},
                           {"description", row && *row ? (*row)->description : std::string()},
                           {"channelId", json_or_null(entry.channel_id)},
                           {"hasConfig", config.has_value()},
                           {"workflowCount", config ? config->workflows.size() : 0},
                           {"skillCount", config ? config->skills.size() : 0}});
  }
  // Taken before the move: a braced list is evaluated left to right, so size() inside it would run
  // after entries had been moved from.
  const auto count = entries.size();
  return Json{{"roles", std::move(entries)}, {"count", count}};
}

}  // namespace

// Returns nothing: a cron failure is logged and the stored binding stays. The configuration is
// used for event triggers only, to find the binding's activities and its emitted event.
void register_bindings(const AppState& state, std::string_view role_id, std::string_view binding,
                       std::string_view trigger_type, std::string_view trigger_config, const Json& config) {
  const std::string role(role_id);
  const std::string name(binding);
  if (trigger_type == "schedule") {
    // Both names are built from the role and the binding, so registering again addresses the same
    // job. Role "r1" with binding "daily" gives the id "role-r1-daily" and "role:r1:daily".
    auto upserted =
        q::upsert_cron_job(state.db, "role-" + role + "-" + name, trigger_config, "role:" + role + ":" + name,
                           "role_workflow", std::nullopt, std::nullopt, std::nullopt, true);
    if (!upserted) {
      VLOG_WARN(kRolesTarget, "failed to register cron job",
                {{"role", role}, {"binding", name}, {"error", upserted.error().message()}});
    }
    return;
  }
  // Any other type, such as "manual", registers nothing here.
  if (trigger_type != "event" || !state.event_subscriptions) return;
  const auto definition = activation_binding(config, binding);
  std::optional<std::string> inline_workflow;
  std::optional<std::string> emit;
  if (definition) {
    // A binding without activities is subscribed without an inline workflow. The emitted event is
    // prefixed with the slug of the role name, the same form that event_sources offers for
    // selection.
    if (!definition->activities.empty()) inline_workflow = definition->to_inline_workflow(name);
    if (definition->emit) emit = agent_slug(activation_role_name(state, role_id, config)) + "." + *definition->emit;
  }
  // Splits the trigger text at commas, one subscription per source. With "a.done, b.done" (14
  // characters) the first comma is at 6, giving "a.done"; start becomes 7, the rest trims to
  // "b.done", and start 15 ends the loop. Empty parts, as in an empty text or after a trailing
  // comma, are skipped.
  std::size_t start = 0;
  while (start <= trigger_config.size()) {
    auto end = trigger_config.find(',', start);
    if (end == std::string_view::npos) end = trigger_config.size();
    const auto source = common::text::trim(trigger_config.substr(start, end - start));
    if (!source.empty()) {
      state.event_subscriptions->subscribe_binding(workflow::EventSubscription{.source = std::string(source),
                                                                               .role = role,
                                                                               .binding = name,
                                                                               .definition = inline_workflow,
                                                                               .emit = emit,
                                                                               .inputs = Json::object()});
    }
    start = end + 1;
  }
}

middleware::Answer activate(const AppState& state, std::string_view id) {
  return to_answer(activation_activate(state, id));
}

middleware::Answer deactivate(const AppState& state, std::string_view id) {
  return to_answer(activation_deactivate(state, id));
}

middleware::Answer toggle(const AppState& state, std::string_view id) {
  return to_answer(activation_toggle(state, id));
}

middleware::Answer list_active(const AppState& state) { return json_answer(activation_list(state)); }

}  // namespace vexo::server::handlers::roles
