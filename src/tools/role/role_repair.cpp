// The role tool's "repair" action: stored schedules brought into the seven-field form, their cron jobs
// registered again, active entries refreshed from the stored configuration, and jobs of deleted roles removed.
#include <variant>

#include "common/text.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/roles.hpp"
#include "tools/role/active_roles.hpp"
#include "tools/role/automations.hpp"
#include "tools/role/role_files.hpp"
#include "tools/role/role_input.hpp"
#include "tools/role/role_texts.hpp"
#include "tools/role/role_tool.hpp"
#include "tools/role/schedule_cron.hpp"

namespace vexo::tools::role_tool {
namespace {

using Json = nlohmann::json;

// A role job belongs to a role when its name starts with "role-<id>-" for the id of a stored role, whatever
// that id's length (code-installed roles have the catalogue's ids).
bool has_owner(const std::string& job_name, const std::vector<db::queries::RoleRow>& rows) {
  // The closing dash matters: id "ab" gives the prefix "role-ab-", which does not match
  // "role-abc-daily", a job of role "abc".
  for (const auto& row : rows) {
    if (job_name.starts_with("role-" + row.id + "-")) return true;
  }
  return false;
}

}  // namespace

// Goes over each target twice, first its binding rows and then its stored configuration text,
// because both hold the schedule. The orphan sweep at the end covers the jobs of all roles even
// when a name is given.
ToolResult RoleTool::repair(const Json& input) const {
  const std::string name = text_field(input, "name");
  auto rows = db::queries::list_roles(db_, 500, 0);
  std::vector<db::queries::RoleRow> targets;
  if (rows) {
    const std::string lower = common::text::to_lower(name);
    for (const auto& row : *rows) {
      // An empty name selects every listed role.
      if (name.empty() || common::text::to_lower(row.name) == lower) targets.push_back(row);
    }
  }
  if (!name.empty() && targets.empty()) return ToolResult::error("Role '" + name + "' not found.");

  std::vector<std::string> changes;
  for (auto& row : targets) {
    if (!row.frontmatter.empty()) {
      auto parsed = pakt::role::parse_role_config(row.frontmatter);
      (void)refresh_active_config(*active_roles_, row.id,
                                  parsed ? std::optional<pakt::RoleConfig>(std::move(*parsed)) : std::nullopt);
    }
    auto bindings = db::queries::list_role_workflows(db_, row.id);
    // A failed query counts as no bindings, and the work goes on with the stored configuration.
    for (const auto& binding : bindings ? *bindings : std::vector<db::queries::RoleWorkflowRow>{}) {
      if (binding.trigger_type != "schedule") continue;
      const std::string fixed = schedule_to_cron(binding.trigger_config);
      // Text that the conversion leaves unchanged is already in the right form; skipping it keeps
      // a second repair from rewriting and reporting it again.
      if (fixed == binding.trigger_config) continue;
      // The row holds activities as JSON while the upsert takes text; absent stays absent rather
      // than becoming "null".
      const std::optional<std::string> activities =
          binding.activities ? std::optional(binding.activities->dump()) : std::nullopt;
      db::queries::RoleWorkflowInput upsert{
          row.id,         binding.binding_name, "schedule", fixed, binding.description,
          binding.inputs, binding.emit,         activities};
      if (auto stored = db::queries::create_role_workflow(db_, upsert); !stored) {
        changes.push_back("FAILED " + row.name + "/" + binding.binding_name + ": " + fixed + " (" +
                          stored.error().message() + ")");
        // Leaves the cron job as it was, so the job does not move to a schedule that its binding
        // row failed to take.
        continue;
      }
      // Must be the name that register_triggers uses, or the binding would end up with two jobs.
      const std::string job = role_job_name(row.id, binding.binding_name);
      (void)db::queries::delete_cron_job(db_, job);
      (void)db::queries::upsert_cron_job(db_, job, fixed, role_job_command(row.id, binding.binding_name),
                                         "role_workflow", std::nullopt, std::nullopt, std::nullopt, true);
      changes.push_back("fixed " + row.name + "/" + binding.binding_name + ": '" + binding.trigger_config + "' → '" +
                        fixed + "'");
    }
    // Neither an empty text nor "{}" holds workflows, so there is nothing to convert.
    if (row.frontmatter.empty() || row.frontmatter == "{}") continue;
    auto config = pakt::role::parse_role_config(row.frontmatter);
    if (!config) continue;
    bool changed = false;
    for (auto& [binding_name, binding] : config->workflows) {
      // Null for the other trigger kinds, which carry no cron text.
      auto* schedule = std::get_if<pakt::RoleTrigger::Schedule>(&binding.trigger.kind);
      if (schedule == nullptr) continue;
      const std::string fixed = schedule_to_cron(schedule->cron);
      if (fixed == schedule->cron) continue;
      // Reported before the assignment below, while schedule->cron still holds the old text.
      changes.push_back("fixed " + row.name + "/" + binding_name + " frontmatter: '" + schedule->cron + "' → '" +
                        fixed + "'");
      schedule->cron = fixed;
      changed = true;
    }
    // Without a change the text is not serialised again, so the row and the file keep their exact
    // wording.
    if (!changed) continue;
    const std::string text = role_config_to_json(*config);
    (void)db::queries::update_role(db_, row.name, row.description, row.role_md, text, row.pricing_model,
                                   row.pricing_cost, row.id);
    // Only an existing role.json is brought in line with the row; a role without one is not given
    // the file.
    if (const auto dir = user_role_dir(row.name); dir && path_exists(*dir / "role.json")) {
      (void)write_role_file(*dir, "role.json", text);
    }
  }

  // Orphans are judged against every stored role; without that list no job is removed.
  if (auto all_rows = db::queries::list_roles(db_, -1, 0); all_rows) {
    auto jobs = db::queries::list_cron_jobs(db_, 1000, 0);
    for (const auto& job : jobs ? *jobs : std::vector<db::queries::CronJob>{}) {
      // Both the name and the task type must fit, so another kind of job that happens to start
      // with "role-" is left alone.
      if (!job.name.starts_with("role-") || job.task_type != "role_workflow") continue;
      if (has_owner(job.name, *all_rows)) continue;
      (void)db::queries::delete_cron_job(db_, job.name);
      changes.push_back("removed orphan cron job: " + job.name + " (role deleted)");
    }
  }

  if (changes.empty()) return ToolResult::ok("No repairs needed for " + (name.empty() ? "all roles" : name) + ".");
  return ToolResult::ok("Repaired " + std::to_string(changes.size()) + " issues:\n- " + joined(changes, "\n- "));
}

}  // namespace vexo::tools::role_tool
