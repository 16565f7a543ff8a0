/*
 * Publishes the role tool's schema, dispatches each call to the method for its action, and looks
 * roles up across disk and database. The constructor derives both role directories from the data
 * directory and fills in a missing active-role map or worker link, while the installer may stay
 * empty and is checked when used. execute reads only the action field and leaves the other fields
 * to the chosen method. The action names stand in the unknown-action text, the schema's enum and
 * execute's comparisons, and the three have to change together.
 */
#include "tools/role/role_tool.hpp"

#include <nlohmann/json.hpp>

#include "common/embedded.hpp"
#include "common/path_component.hpp"
#include "common/text.hpp"
#include "config/data_dir.hpp"
#include "db/queries/roles.hpp"
#include "pakt/role_loader.hpp"
#include "tools/role/role_input.hpp"

namespace vexo::tools::role_tool {

// Declared outside the unnamed namespace to keep external linkage; inside it, this would name a
// different, file-local function.
std::span<const common::embedded::File> embedded_files();

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The "{}" is filled in by format_unknown with a plain string replacement, not by a formatting
// library, so the text has to keep that marker.
constexpr std::string_view kUnknownAction =
    "Unknown action '{}'. Available: list, activate, deactivate, info, create, update, delete, install, repair, "
    "stats";

// Folds only A to Z and compares the rest byte for byte, independent of locale, so accented
// letters must match exactly. The length check also keeps b[i] in range.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

Json text_property(std::string_view description) { return Json{{"type", "string"}, {"description", description}}; }

Json string_array() { return Json{{"type", "array"}, {"items", Json{{"type", "string"}}}}; }

Json automation_item() {
  Json properties{
      {"name", text_property("Automation binding name")},
      {"trigger",
       Json{{"type", "string"},
            {"enum", {"schedule", "heartbeat", "event", "manual"}},
            {"description", "Trigger type (optional — auto-inferred from schedule/interval/sources fields)"}}},
      {"schedule", text_property("Schedule — cron (5-field: '0 7 * * *' or 7-field: '0 0 7 * * * *') or human-readable "
                                 "('every 30 seconds', 'daily at 7am', 'every 2 minutes', 'weekdays at 9:30am'). "
                                 "Auto-normalized.")},
      {"interval", text_property("Interval — presence auto-sets trigger to heartbeat (e.g. '15m', '1h')")},
      {"window", text_property("Time window for heartbeat (e.g. '08:00-18:00')")},
      {"sources", string_array()},
      {"steps", string_array()},
      {"emit", text_property("Event to emit on completion (e.g. 'briefing.ready')")},
      {"description", text_property("Human-readable description of this automation")},
  };
  // string_array gives a bare type, so these two descriptions are added afterwards, and before
  // properties is moved into the result.
  properties["sources"]["description"] = "Event sources — presence auto-sets trigger to event";
  properties["steps"]["description"] = "Activity steps — plain language instructions executed in order";
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"name"}}};
}

std::string format_unknown(const std::string& action) {
  std::string text(kUnknownAction);
  // replace throws std::out_of_range if the marker is not found. Only the first marker is
  // replaced, so an action that itself contains "{}" appears unchanged.
  text.replace(text.find("{}"), 2, action);
  return text;
}

}  // namespace

fs::path default_data_dir() {
  auto dir = config::data_dir();
  return dir ? *dir : fs::path(".");
}

// The paths are built from parts.data_dir while the other parts are moved into place. list and
// info dereference active_roles_ without a null check, which is why a caller that passes no map
// gets a separate one here.
RoleTool::RoleTool(RoleToolParts parts)
    : installed_dir_(parts.data_dir / "vexo" / "roles"),
      user_dir_(parts.data_dir / "user" / "roles"),
      db_(std::move(parts.db)),
      active_roles_(parts.active_roles ? std::move(parts.active_roles) : make_own_active_roles()),
      workers_(parts.workers ? std::move(parts.workers) : std::make_shared<RoleWorkerLink>()),
      install_(std::move(parts.install)) {}

// If the embedded text cannot be read, the tool reports an empty description instead of failing.
std::string RoleTool::description() const {
  return common::embedded::read(embedded_files(), "description.txt").value_or("");
}

Json RoleTool::schema() const {
  // Only action is required, because the need for the other fields depends on it; the methods
  // check them themselves, as stats does for name. The items of add_automations are plain objects
  // whose format is given only in words, while automations spells out its fields through
  // automation_item.
  Json properties{
      {"action",
       Json{{"type", "string"},
            {"enum",
             {"list", "activate", "deactivate", "info", "create", "update", "delete", "install", "repair", "stats"}},
            {"description", "Action to perform"}}},
      {"name", text_property("Role name (for activate, deactivate, info, create, update, delete)")},
      {"new_name", text_property("New name to rename the role to (for update only)")},
      {"description",
       text_property("Role description (for create/update — auto-generates ROLE.md if role_md not provided)")},
      {"automations",
       Json{{"type", "array"},
            {"items", automation_item()},
            {"description",
             "Structured automations. For create: sets initial automations. For update: REPLACES ALL existing "
             "automations. Trigger type is auto-inferred from fields: schedule field→schedule, interval→heartbeat, "
             "sources→event, otherwise manual."}}},
      {"add_automations",
       Json{{"type", "array"},
            {"items", Json{{"type", "object"}}},
            {"description",
             "Add new automations WITHOUT removing existing ones (for update only). Same format as automations."}}},
      {"remove_automations", Json{{"type", "array"},
                                  {"items", Json{{"type", "string"}}},
                                  {"description", "Remove specific automations by name (for update only)."}}},
      {"role_md",
       text_property("ROLE.md persona content (for create/update — optional if description is provided on create)")},
      {"role_json", Json{{"type", {"string", "object"}},
                         {"description",
                          "Raw role.json with workflow bindings, triggers, skills (for create — use automations "
                          "instead)"}}},
      {"code", text_property("Marketplace code (for install, e.g. ROLE-ABCD-1234)")},
  };
  return Json{{"type", "object"}, {"properties", std::move(properties)}, {"required", {"action"}}};
}

// Action names are matched exactly, so "List" is answered as unknown. The context and the stop
// token are not used, so a stop request does not reach the action from here.
ToolResult RoleTool::execute(const ToolContext&, Json input, std::stop_token) const {
  const std::string action = text_field(input, "action");
  if (action == "list") return list();
  if (action == "activate") return activate(input);
  if (action == "deactivate") return deactivate(input);
  if (action == "info") return info(input);
  if (action == "create") return create(input);
  if (action == "update") return update(input);
  if (action == "delete") return remove(input);
  if (action == "install") return install(input);
  if (action == "repair") return repair(input);
  if (action == "stats") return stats(input);
  return ToolResult::error(format_unknown(action));
}

// The first match wins, so a user role hides an installed role or a table row of the same name.
std::optional<pakt::LoadedRole> RoleTool::find_role(std::string_view name) const {
  for (auto& role : pakt::role_loader::load_roles(user_dir_)) {
    // role is a reference into the loaded list, so without std::move the return would copy the
    // whole role.
    if (equals_ignoring_ascii_case(role.def.name, name)) return std::move(role);
  }
  for (auto& role : pakt::role_loader::load_installed_roles(installed_dir_)) {
    if (equals_ignoring_ascii_case(role.def.name, name)) return std::move(role);
  }
  auto rows = db::queries::list_roles(db_, 500, 0);
  // A failed query gives the same empty answer as an unknown name; callers cannot tell the two
  // apart.
  if (!rows) return std::nullopt;
  const std::string lower = common::text::to_lower(name);
  for (const auto& row : *rows) {
    if (common::text::to_lower(row.name) != lower && row.id != name) continue;
    pakt::LoadedRole role;
    role.def.id = row.id;
    role.def.name = row.name;
    role.def.description = row.description;
    role.def.body = row.role_md;
    if (!row.frontmatter.empty()) {
      // A stored configuration that does not parse leaves config unset, and the role is still
      // returned with its name, description and persona.
      if (auto config = pakt::role::parse_role_config(row.frontmatter)) role.config = std::move(*config);
    }
    // This is the common root of the installed roles, not a folder of this role, so nothing should
    // treat dir as belonging to it alone. The package, if there is one, is named by package_path.
    role.dir = installed_dir_;
    if (row.pakt_path) role.package_path = fs::path(*row.pakt_path);
    role.is_user = false;
    return role;
  }
  return std::nullopt;
}

std::optional<fs::path> RoleTool::user_role_dir(std::string_view name) const {
  // The check has to come before the join: separators in the name would lead into other folders,
  // and an absolute path on the right of "/" replaces the left side entirely.
  if (!common::is_safe_path_component(name)) return std::nullopt;
  return user_dir_ / fs::path(std::string(name));
}

ToolResult RoleTool::install(const Json& input) const {
  // Calling an empty std::function throws std::bad_function_call, so a missing installer is
  // answered here. Otherwise the input is handed on unexamined.
  if (!install_) return ToolResult::error("install not available — role installer not connected");
  return install_(input);
}

}  // namespace vexo::tools::role_tool
