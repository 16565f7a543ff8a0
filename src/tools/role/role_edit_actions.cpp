// The role tool's "create" and "update" actions.
#include "common/log.hpp"
#include "common/path_component.hpp"
#include "common/random.hpp"
#include "common/text.hpp"
#include "db/queries/cron_jobs.hpp"
#include "db/queries/entity_config.hpp"
#include "db/queries/roles.hpp"
#include "tools/role/active_roles.hpp"
#include "tools/role/automations.hpp"
#include "tools/role/role_files.hpp"
#include "tools/role/role_input.hpp"
#include "tools/role/role_texts.hpp"
#include "tools/role/role_tool.hpp"

namespace vexo::tools::role_tool {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Indent -1 keeps the text on one line; the replace handler puts U+FFFD in place of invalid UTF-8,
// where the default handler would throw.
std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The configuration text of a new role: built automations, else role_json as given.
std::optional<std::string> create_config_text(const Json& input) {
  // An empty automations array falls through, so it does not hide a role_json given beside it.
  if (const auto* automations = array_member(input, "automations"); automations && !automations->empty()) {
    return compact(build_automation(*automations));
  }
  // Text is taken unparsed: create stores it as it stands and only warns if it does not parse.
  if (const auto* text = string_member(input, "role_json")) return text->get<std::string>();
  if (input.is_object() && input.contains("role_json") && input["role_json"].is_object()) {
    return compact(input["role_json"]);
  }
  return std::nullopt;
}

// A stored configuration text as a JSON object (anything else counts as an empty one).
Json config_object(const std::string& text) {
  // The false turns exceptions off: malformed text gives a discarded value, which is not an object
  // and so becomes {}.
  Json value = Json::parse(text, nullptr, false);
  return value.is_object() ? value : Json::object();
}

void remove_dir(const fs::path& dir) {
  // The error_code overload keeps a failed clean-up from throwing over the error that the caller
  // is about to return.
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace

// Checks all input before touching the disk, then goes directory, row, triggers, active entry. A
// failure to write ROLE.md or the row takes the directory away again; from the row on, problems
// are only reported in the answer.
ToolResult RoleTool::create(const Json& input) const {
  const std::string name = text_field(input, "name");
  if (name.empty()) return ToolResult::error("'name' is required to create a role");
  const auto config_text = create_config_text(input);
  const std::string description = text_field(input, "description");
  std::string persona = text_field(input, "role_md");
  // role_md wins over a persona generated from the description; the description still goes into
  // the row and the manifest.
  if (!persona.empty()) {
    persona = persona_text(std::move(persona));
  } else if (!description.empty()) {
    persona = generated_persona(name, description);
  } else {
    return ToolResult::error("either 'role_md' or 'description' is required to create a role");
  }
  const auto dir = user_role_dir(name);
  if (!dir) return ToolResult::error(invalid_name(name));
  const std::string dir_text = common::text::to_utf8_lossy(dir->string());
  // Must come before create_directories, which reports no error for an existing directory: the
  // clean-ups below delete the whole directory and would take another role's files with it.
  if (path_exists(*dir)) return ToolResult::error("Role '" + name + "' already exists at " + dir_text);
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return ToolResult::error("Failed to create directory: " + ec.message());
  if (auto written = write_role_file(*dir, "ROLE.md", persona); !written) {
    remove_dir(*dir);
    return ToolResult::error("Failed to write ROLE.md: " + written.error().message());
  }
  // Best effort, unlike ROLE.md: the row created below holds the same configuration text.
  if (config_text) (void)write_role_file(*dir, "role.json", *config_text);
  if (!path_exists(*dir / "manifest.json"))
    (void)write_role_file(*dir, "manifest.json", user_manifest(name, description));

  // One id ties together the row, the "role-<id>-<binding>" cron jobs and the active entry.
  const std::string id = common::random::uuid_v4();
  auto row = db::queries::create_role(db_, id, std::nullopt, name, description, persona, config_text.value_or("{}"),
                                      std::nullopt, std::nullopt);
  if (!row) {
    // Without its row the role's bindings and jobs would fail at every run: nothing of it is kept.
    VLOG_WARN(kLogTarget, "failed to create DB entry for role", {{"name", name}, {"error", row.error().message()}});
    remove_dir(*dir);
    return ToolResult::error("Failed to create DB entry for role: " + row.error().message());
  }
  (void)db::queries::set_role_pakt_path(db_, dir_text, id);

  std::string answer = "Created role '" + name + "' (id: " + id + ")";
  // Stays empty when the text does not parse; the role is then still activated, without a
  // configuration and without triggers.
  std::optional<pakt::RoleConfig> config;
  // Handed to describe_trigger below, the one place where it can become true.
  bool runs_in_background = false;
  if (config_text) {
    auto parsed = pakt::role::parse_role_config(*config_text);
    if (!parsed) {
      answer += "\nWarning: role.json parse error: " + parsed.error().message();
    } else {
      config = std::move(*parsed);
      register_triggers(db_, id, config->workflows);
      if (!config->workflows.empty()) {
        answer += "\nAutomations: " + joined(describe_trigger(*config, runs_in_background), ", ");
      }
    }
  }
  put_active(*active_roles_, id, name, persona, config);
  answer += "\nRole activated and visible in sidebar.";
  if (runs_in_background) {
    answer += "\nNote: heartbeat/event background loops start on server restart or via REST activate.";
  }
  return ToolResult::ok(answer);
}

// Edits gather in a copy of the row and reach the database in one update_role near the end, while
// files, bindings and cron jobs change along the way. Automations are handled in the order remove,
// replace, add, so additions in the same call land on top of a replacement.
ToolResult RoleTool::update(const Json& input) const {
  const std::string name = text_field(input, "name");
  if (name.empty()) return ToolResult::error("'name' is required to identify the role to update");
  auto rows = db::queries::list_roles(db_, 500, 0);
  if (!rows) return ToolResult::error("Failed to query roles: " + rows.error().message());
  // Names are compared in lower case and the first match among the listed rows wins.
  const std::string lower = common::text::to_lower(name);
  std::optional<db::queries::RoleRow> found;
  for (const auto& row : *rows) {
    if (common::text::to_lower(row.name) == lower) {
      found = row;
      break;
    }
  }
  if (!found) {
    return ToolResult::error("Role '" + name + "' not found. Use role(action: \"list\") to see available roles.");
  }
  db::queries::RoleRow work = std::move(*found);
  const std::string id = work.id;
  std::vector<std::string> changes;
  bool config_changed = false;

  const std::string new_name = text_field(input, "new_name");
  if (!new_name.empty() && new_name != work.name) {
    // The new name becomes a directory name under user_dir(), so it must be a single path
    // component.
    if (!common::is_safe_path_component(new_name)) return ToolResult::error(invalid_name(new_name));
    // The directory moves first: if that fails, the return leaves the row with its old name. A
    // role without a user directory is renamed in the row alone.
    if (const auto old_dir = user_role_dir(work.name); old_dir && path_exists(*old_dir)) {
      const fs::path new_dir = user_dir() / new_name;
      if (path_exists(new_dir)) return ToolResult::error("Cannot rename: '" + new_name + "' already exists");
      std::error_code ec;
      fs::rename(*old_dir, new_dir, ec);
      if (ec) return ToolResult::error("Failed to rename directory: " + ec.message());
      (void)db::queries::set_role_pakt_path(db_, common::text::to_utf8_lossy(new_dir.string()), id);
    }
    work.name = new_name;
    changes.push_back("renamed to '" + new_name + "'");
  }
  // Looked up after the rename, so that the writes below go to the new directory.
  const auto dir = user_role_dir(work.name);
  const bool has_dir = dir && path_exists(*dir);
  // Captures by reference, so each call writes work.frontmatter as it is at that moment; call it
  // after assigning the new text.
  const auto rewrite_role_json = [&] {
    if (has_dir) (void)write_role_file(*dir, "role.json", work.frontmatter);
  };

  if (const std::string description = text_field(input, "description"); !description.empty()) {
    work.description = description;
    changes.push_back("description updated");
  }
  if (const std::string role_md = text_field(input, "role_md"); !role_md.empty()) {
    work.role_md = persona_text(role_md);
    if (has_dir) (void)write_role_file(*dir, "ROLE.md", work.role_md);
    changes.push_back("persona (ROLE.md) updated");
  }
  if (const auto* removals = array_member(input, "remove_automations")) {
    // Edited as JSON across the loop and written back once afterwards.
    Json stored = config_object(work.frontmatter);
    bool stored_changed = false;
    for (const auto& item : *removals) {
      if (!item.is_string()) continue;
      const std::string binding = item.get<std::string>();
      if (auto deleted = db::queries::delete_role_workflow(db_, id, binding); !deleted) {
        changes.push_back("failed to remove '" + binding + "': " + deleted.error().message());
        // A binding whose row could not be deleted keeps its cron job and its stored configuration
        // as well, so the three stay in step.
        continue;
      }
      (void)db::queries::delete_cron_job(db_, role_job_name(id, binding));
      changes.push_back("removed automation '" + binding + "'");
      config_changed = true;
      // The stored configuration loses the binding too, or the next activate or repair would bring it back.
      if (stored.contains("workflows") && stored["workflows"].is_object() && stored["workflows"].erase(binding) > 0) {
        stored_changed = true;
      }
    }
    if (stored_changed) {
      work.frontmatter = compact(stored);
      rewrite_role_json();
    }
  }
  // An absent array leaves the automations alone, while an empty one clears them. The old rows and
  // jobs go first because register_triggers only upserts: a binding missing from the new list
  // would otherwise keep firing.
  if (const auto* automations = array_member(input, "automations")) {
    (void)db::queries::delete_role_workflows(db_, id);
    (void)db::queries::delete_cron_jobs_like(db_, "role-" + id + "-");
    if (automations->empty()) {
      work.frontmatter = "{}";
      changes.push_back("removed all automations");
    } else {
      // Replaces the whole configuration text, not just its "workflows" member.
      work.frontmatter = compact(build_automation(*automations));
      rewrite_role_json();
      if (auto parsed = pakt::role::parse_role_config(work.frontmatter)) {
        register_triggers(db_, id, parsed->workflows);
        changes.push_back("replaced all automations (" + std::to_string(parsed->workflows.size()) + " total)");
      }
    }
    config_changed = true;
  }
  if (const auto* additions = array_member(input, "add_automations"); additions && !additions->empty()) {
    const Json built = build_automation(*additions);
    // Only the added bindings are parsed and registered here; those already present keep their
    // rows and jobs.
    if (auto parsed = pakt::role::parse_role_config(compact(built))) {
      register_triggers(db_, id, parsed->workflows);
      std::vector<std::string> names;
      for (const auto& [binding, _] : parsed->workflows) names.push_back(binding);
      changes.push_back("added automations: " + joined(names, ", "));
      config_changed = true;
    }
    // Merges by binding name and keeps the other members of the stored configuration: stored a and
    // b plus added b and c gives the old a, the new b and c.
    Json merged = config_object(work.frontmatter);
    // A missing or wrongly typed "workflows" is made an object first, since indexing a string or
    // an array by name would throw.
    if (!merged.contains("workflows") || !merged["workflows"].is_object()) merged["workflows"] = Json::object();
    for (const auto& [binding, value] : built["workflows"].items()) merged["workflows"][binding] = value;
    work.frontmatter = compact(merged);
    rewrite_role_json();
  }

  if (auto stored = db::queries::update_role(db_, work.name, work.description, work.role_md, work.frontmatter,
                                             work.pricing_model, work.pricing_cost, id);
      !stored) {
    return ToolResult::error("Failed to update role in DB: " + stored.error().message());
  }
  // The outer optional tells whether the automations changed at all; the inner one is empty when
  // they did but the stored text does not parse. Collapsing the two would make an edit of the name
  // or persona look like the loss of the configuration.
  std::optional<std::optional<pakt::RoleConfig>> new_config;
  if (config_changed) {
    auto parsed = pakt::role::parse_role_config(work.frontmatter);
    new_config = parsed ? std::optional<pakt::RoleConfig>(std::move(*parsed)) : std::nullopt;
  }
  if (refresh_active(*active_roles_, id, work.name, work.role_md, new_config)) changes.push_back("live role updated");
  // A running worker keeps the bindings it started with: restart it so that removed ones stop firing now.
  if (config_changed) workers_->restart_running(id, work.name);

  if (changes.empty()) return ToolResult::ok("No changes made to role '" + work.name + "'.");
  return ToolResult::ok("Updated role '" + work.name + "' (id: " + id + "):\n- " + joined(changes, "\n- "));
}

}  // namespace vexo::tools::role_tool
