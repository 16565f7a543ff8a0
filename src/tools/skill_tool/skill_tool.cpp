/*
 * Describes the "skill" tool to its callers and dispatches their calls. execute reads the JSON
 * members into a SkillInput, then answers the actions with needs of their own directly. The others
 * go through shared checks, first for required members and a known action, then for a plain name,
 * before they reach their handlers. Handlers that consult loaded skills get the loader the tool
 * owns, and failures come back as error results.
 */
#include "tools/skill_tool/skill_tool.hpp"

#include <span>
#include <utility>

#include "common/embedded.hpp"
#include "common/fs.hpp"
#include "common/path_component.hpp"
#include "config/defaults.hpp"
#include "tools/domain_input.hpp"

namespace vexo::tools::skill_tool {

std::span<const common::embedded::File> embedded_files();

namespace {

// A mistyped member ends up empty like a missing one, so the empty() tests in execute report both
// in the same way.
std::string member_text(const nlohmann::json& input, const char* name) {
  if (!input.is_object()) return {};
  const auto it = input.find(name);
  return it != input.end() && it->is_string() ? it->get<std::string>() : std::string();
}

nlohmann::json string_property(std::string_view description) {
  return {{"type", "string"}, {"description", description}};
}

// Actions that build a path from the name, which must stay one plain component of the skills directory
// (help checks it itself, before its file fallback).
bool names_a_path(std::string_view action) {
  // "browse" is not listed because it looks the name up in the loader and builds no path from it.
  return action == "load" || action == "unload" || action == "create" || action == "update" || action == "delete";
}

}  // namespace

ToolResult invalid_name(const std::string& name) {
  return ToolResult::error("Invalid skill name '" + name + "': it must be a single plain file name");
}

std::expected<std::filesystem::path, std::string> user_skills_dir() {
  auto dir = config::defaults::user_dir();
  if (!dir) return std::unexpected("data dir error: " + dir.error().message());
  // Only composes the path; whether the directory exists is not checked here.
  return *dir / "skills";
}

SkillTool::SkillTool(skills::SkillLoader loader, std::optional<db::DbPool> store,
                     std::optional<SkillInstallCloud> cloud)
    : loader_(std::move(loader)), store_(std::move(store)), cloud_(std::move(cloud)) {}

std::string SkillTool::description() const {
  // If the embedded text is not found, the description is empty and no error is raised.
  return common::embedded::read(embedded_files(), "description.txt").value_or("");
}

nlohmann::json SkillTool::schema() const {
  nlohmann::json action = string_property("Action to perform");
  // Keep these names in step with the dispatch in execute and with its "Unknown action" text.
  // execute also takes "list" as another word for "catalog", which is not offered here.
  action["enum"] = {"catalog", "help",   "browse",  "read_resource", "load",    "unload", "create",
                    "update",  "delete", "install", "featured",      "popular", "reviews"};
  return {{"type", "object"},
          {"properties",
           {{"action", std::move(action)},
            {"name", string_property("Skill name (slug)")},
            {"content", string_property("Skill YAML content (for create/update)")},
            {"path", string_property("Relative path for browse filter or resource read")},
            {"code", string_property("Marketplace code for install (e.g. SKIL-XXXX-XXXX)")}}},
          {"required", {"action"}}};
}

ToolResult SkillTool::execute(const ToolContext&, nlohmann::json json, std::stop_token) const {
  auto parsed = parse_domain_input(json);
  if (!parsed) return ToolResult::error("Failed to parse input: " + parsed.error());
  // The values are positional and all strings, so their order must follow the fields of
  // SkillInput; a swapped pair would still compile.
  const SkillInput input{parsed->action, member_text(json, "name"), member_text(json, "content"),
                         member_text(json, "path"), member_text(json, "code")};
  const std::string& action = input.action;
  const std::string& name = input.name;

  if (action == "catalog" || action == "list") return catalog(loader_);
  if (action == "featured") return featured(loader_);
  if (action == "popular") return popular(loader_);
  if (action == "install") return install(input);
  if (action == "reviews") {
    if (name.empty()) return ToolResult::error("name is required for reviews");
    return ToolResult::ok("No reviews available for skill '" + name +
                          "'. Reviews are synced from the Corvanet marketplace.");
  }
  if (action == "read_resource") {
    if (name.empty() || input.path.empty()) return ToolResult::error("name and path are required");
    // System calls take a path as NUL-terminated text and would see only the part before the NUL.
    if (common::fs::holds_nul(input.path)) return ToolResult::error("invalid path: the path holds a NUL byte");
    return read_resource(loader_, name, input.path);
  }
  // This chain also filters out unknown actions: only the seven named in its two conditions get
  // past it.
  if (action == "create" || action == "update") {
    if (name.empty() || input.content.empty()) return ToolResult::error("name and content are required");
  } else if (action == "help" || action == "browse" || action == "load" || action == "unload" || action == "delete") {
    if (name.empty()) return ToolResult::error("name is required");
  } else {
    return ToolResult::error("Unknown action: " + action +
                             ". Available: catalog, help, browse, read_resource, load, unload, create, update, "
                             "delete, install, featured, popular, reviews");
  }
  // Must run before the handlers below, because those that build paths rely on a name that has
  // already been checked.
  if (names_a_path(action) && !common::is_safe_path_component(name)) return invalid_name(name);
  if (action == "help") return help(loader_, name);
  if (action == "browse") return browse(loader_, name, input.path);
  if (action == "load") return load(loader_, name);
  if (action == "unload") return unload(name);
  if (action == "create") return create(name, input.content);
  if (action == "update") return update(loader_, name, input.content);
  // Only "delete" can be left here. An action added to the chain above needs its own line before
  // this one, or it would remove the skill.
  return remove(loader_, name);
}

}  // namespace vexo::tools::skill_tool
