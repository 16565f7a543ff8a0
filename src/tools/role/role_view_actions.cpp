// The read-only actions of the role tool: list, info and stats.
#include <chrono>
#include <cstdio>
#include <set>

#include "common/text.hpp"
#include "db/queries/roles.hpp"
#include "db/queries/workflows.hpp"
#include "pakt/role_loader.hpp"
#include "tools/role/active_roles.hpp"
#include "tools/role/role_input.hpp"
#include "tools/role/role_texts.hpp"
#include "tools/role/role_tool.hpp"

namespace vexo::tools::role_tool {
namespace {

std::string or_dash(const std::string& text) { return text.empty() ? "-" : text; }

// The text whole when it has at most max bytes, else its first max bytes (never half a character) and "...".
std::string excerpt(const std::string& text, std::size_t max) {
  // The limit counts bytes, not characters. The cut can fall short of max to keep a character
  // whole, and the dots come on top, so the result has at most max + 3 bytes.
  if (text.size() <= max) return text;
  return std::string(common::text::utf8_prefix(text, max)) + "...";
}

// Minutes are the largest unit: 59 gives "59s", 60 gives "1m 0s" and 3700 gives "61m 40s".
std::string duration_text(std::optional<std::int64_t> seconds) {
  if (!seconds) return "-";
  if (*seconds > 59) return std::to_string(*seconds / 60) + "m " + std::to_string(*seconds % 60) + "s";
  return std::to_string(*seconds) + "s";
}

std::string two_decimals(double value) {
  char buffer[64];
  // snprintf never writes past the buffer and ends the text with a null, so a huge value is cut
  // off after 63 characters. 4.5 becomes "4.50".
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  return buffer;
}

// The wall clock is used because the ages are differences to stored times; a steady clock has no
// fixed epoch to compare them with.
std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Installed roles come first, then user roles, then table rows whose names were not seen on disk.
// A role found in both directories gets two lines, since only table rows are checked against the
// names.
ToolResult RoleTool::list() const {
  const auto installed = pakt::role_loader::load_installed_roles(installed_dir());
  const auto user = pakt::role_loader::load_roles(user_dir());
  auto rows = db::queries::list_roles(db_, 100, 0);
  // db_rows refers to this vector when the query fails, so it has to live as long as the method. A
  // failed query thus counts as an empty table, and the roles on disk are still listed.
  const std::vector<db::queries::RoleRow> no_rows;
  const auto& db_rows = rows ? *rows : no_rows;
  if (installed.empty() && user.empty() && db_rows.empty()) return ToolResult::ok("No roles available.");

  std::vector<std::string> lines;
  std::set<std::string> file_names;
  for (const auto& role : installed) {
    lines.push_back("- [installed] " + role.def.name + " — " + or_dash(role.def.description));
    file_names.insert(role.def.name);
  }
  for (const auto& role : user) {
    lines.push_back("- [user] " + role.def.name + " — " + or_dash(role.def.description));
    file_names.insert(role.def.name);
  }
  for (const auto& row : db_rows) {
    // Names are compared exactly here, without the case folding that find_role does.
    if (file_names.contains(row.name)) continue;
    const std::string state = row.is_enabled != 0 ? "enabled" : "disabled";
    lines.push_back("- [db/" + state + "] " + row.name + " — " + or_dash(row.description));
  }
  // Stays empty when nothing is active. With two active roles the heading reads, for example, "5
  // roles available (2 active: a, b):", where 5 is the number of lines shown.
  std::string active;
  if (const auto entries = active_entries(*active_roles_); !entries.empty()) {
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.name);
    active = " (" + std::to_string(entries.size()) + " active: " + joined(names, ", ") + ")";
  }
  return ToolResult::ok(std::to_string(lines.size()) + " roles available" + active + ":\n" + joined(lines, "\n"));
}

// Without a name this reports the active roles with the first 200 bytes of each prompt; with one
// it shows a single role through find_role, active or not.
ToolResult RoleTool::info(const nlohmann::json& input) const {
  const std::string name = text_field(input, "name");
  if (name.empty()) {
    const auto entries = active_entries(*active_roles_);
    if (entries.empty()) return ToolResult::ok("No roles are currently active.");
    std::vector<std::string> blocks;
    for (const auto& entry : entries) {
      blocks.push_back("**" + entry.name + "** (id: " + entry.id + ")\n" + excerpt(entry.role_prompt, 200));
    }
    return ToolResult::ok("Active roles (" + std::to_string(entries.size()) + "):\n\n" + joined(blocks, "\n\n---\n\n"));
  }
  const auto role = find_role(name);
  if (!role) return ToolResult::error("Role '" + name + "' not found.");
  // Roles that find_role rebuilds from a table row have is_user false, so they are shown as
  // "marketplace" just like installed ones.
  std::string text = "Name: " + role->def.name + "\nVersion: " + role->version.value_or("-") +
                     "\nDescription: " + or_dash(role->def.description) +
                     "\nSource: " + (role->is_user ? "user-created" : "marketplace") + "\n";
  // config is optional, so each section tests it before reading it, and a section with nothing to
  // show is left out along with its heading.
  if (role->config && !role->config->workflows.empty()) {
    text += "\nWorkflows:\n";
    for (const auto& [binding_name, binding] : role->config->workflows) {
      // The count appears only when there are activities, as in "  - morning [manual] (3
      // activities) text".
      const std::string activities =
          binding.activities.empty() ? "" : " (" + std::to_string(binding.activities.size()) + " activities)";
      text += "  - " + binding_name + " [" + trigger_text(binding.trigger) + "]" + activities + " " +
              binding.description + "\n";
    }
  }
  if (role->config && !role->config->skills.empty()) {
    text += "\nSkills: " + joined(role->config->skills, ", ") + "\n";
  }
  if (role->config && role->config->pricing) {
    text += "\nPricing: " + role->config->pricing->model + " ($" + two_decimals(role->config->pricing->cost) + ")\n";
  }
  text += "\nPersona:\n" + excerpt(role->def.body, 500);
  return ToolResult::ok(text);
}

// Runs are looked up by the id of a roles row, so this searches the table itself instead of
// calling find_role. A role that exists only on disk is reported as not found.
ToolResult RoleTool::stats(const nlohmann::json& input) const {
  const std::string name = text_field(input, "name");
  if (name.empty()) return ToolResult::error("'name' is required to get role stats");
  auto rows = db::queries::list_roles(db_, 500, 0);
  if (!rows) return ToolResult::error("Failed to query roles: " + rows.error().message());
  const std::string lower = common::text::to_lower(name);
  // Points into *rows, so rows must stay alive and unchanged until the last use of row.
  const db::queries::RoleRow* row = nullptr;
  for (const auto& candidate : *rows) {
    // Only the name is compared, ignoring case; an id is not accepted here, though find_role takes
    // one. The first matching row is used.
    if (common::text::to_lower(candidate.name) == lower) {
      row = &candidate;
      break;
    }
  }
  if (row == nullptr) {
    return ToolResult::error("Role '" + name + "' not found. Use role(action: \"list\") to see available roles.");
  }
  auto stats = db::queries::workflow_run_stats(db_, row->id);
  if (!stats) return ToolResult::error("Failed to query stats: " + stats.error().message());
  // Returning early keeps a role without runs from getting a table of zeros and dashes.
  if (stats->total_runs == 0) return ToolResult::ok("## Stats for " + row->name + "\n\nNo workflow runs recorded yet.");
  // Read once, so that the last run and the listed errors are aged against the same moment.
  const std::int64_t now = unix_now();
  std::string text = "## Stats for " + row->name + "\n\nRuns: " + std::to_string(stats->total_runs) + " total (" +
                     std::to_string(stats->completed) + " completed, " + std::to_string(stats->failed) + " failed, " +
                     std::to_string(stats->cancelled) + " cancelled, " + std::to_string(stats->running) +
                     " running)\nTokens: " + std::to_string(stats->total_tokens) +
                     " total\nAvg duration: " + duration_text(stats->avg_duration) +
                     "\nLast run: " + format_age(now, stats->last_run_at);
  if (stats->last_error) text += "\nLast error: \"" + *stats->last_error + "\"";
  // The error list is an extra: if this query fails the section is dropped and the statistics are
  // still returned, whereas a failure of either earlier query ends the action.
  auto errors = db::queries::recent_workflow_errors(db_, row->id);
  if (errors && !errors->empty()) {
    text += "\n\n### Recent Errors";
    std::size_t i = 0;
    for (const auto& error : *errors) {
      // The counter is raised before it is printed, so numbering starts at 1. An error with no
      // recorded activity is shown as "unknown".
      text += "\n" + std::to_string(++i) + ". [" + format_age(now, error.started_at) + "] activity \"" +
              error.error_activity.value_or("unknown") + "\": " + error.error;
    }
  }
  return ToolResult::ok(text);
}

}  // namespace vexo::tools::role_tool
