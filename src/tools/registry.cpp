/*
 * Keeps the table of callable tools and runs each call through a fixed chain of checks. execute
 * finds the tool by exact name or MCP alias, then asks the safeguard, the origin rules, the
 * entity's category permissions and its resource grants in that order; the first refusal ends the
 * call with an error result. Only then does a call that needs the screen or browser wait for that
 * permit, which it holds until the tool returns. Tools are held by shared pointers, so a running
 * call keeps its tool alive even when another thread replaces or unregisters it.
 */
#include "tools/registry.hpp"

#include <array>
#include <utility>

#include "common/log.hpp"
#include "common/text.hpp"
#include "tools/resources.hpp"
#include "tools/safeguard.hpp"

namespace vexo::tools {
namespace {

constexpr const char* kRegistryLog = "vexo_tools::registry";

// The project-management server named in the hints for retired project tools.
constexpr std::string_view kRegistryExampleServer = "projects.example.com";

// Both views point at string literals, which lets the whole table be constexpr.
struct RetiredName {
  std::string_view name;
  std::string_view hint;
};

// Each of these shared hints serves two or more retired names, so aliases give the same advice.
constexpr std::string_view kHintRead = "INSTEAD USE: os(resource: \"file\", action: \"read\", path: \"/path/to/file\")";
constexpr std::string_view kHintShell = "INSTEAD USE: os(resource: \"shell\", action: \"exec\", command: \"...\")";
constexpr std::string_view kHintFetch = "INSTEAD USE: web(action: \"fetch\", url: \"https://...\")";
constexpr std::string_view kHintSearch = "INSTEAD USE: web(action: \"search\", query: \"your search query\")";
constexpr std::string_view kHintWork =
    "INSTEAD USE: work(action: \"list\") to see workflows, work(resource: \"name\", action: \"run\") to run";
constexpr std::string_view kHintSkill =
    "INSTEAD USE: skill(action: \"catalog\") to see available skills, skill(action: \"install\", code: "
    "\"SKILL-XXXX-XXXX\") to install";
constexpr std::string_view kHintAccount =
    "INSTEAD USE: mcp(server: \"basecamp\", resource: \"account\", action: \"list\") or similar MCP call";

// Names must be in lower case: legacy_tool_hint lowers the requested name before comparing, so an
// entry with a capital letter would never match.
constexpr std::array kRetiredNames = {
    RetiredName{"read", kHintRead},
    RetiredName{"file", kHintRead},
    RetiredName{"write", "INSTEAD USE: os(resource: \"file\", action: \"write\", path: \"/path\", content: \"...\")"},
    RetiredName{"edit",
                "INSTEAD USE: os(resource: \"file\", action: \"edit\", path: \"/path\", old_string: \"...\", "
                "new_string: \"...\")"},
    RetiredName{"grep", "INSTEAD USE: os(resource: \"file\", action: \"grep\", pattern: \"...\", path: \"/dir\")"},
    RetiredName{"glob", "INSTEAD USE: os(resource: \"file\", action: \"glob\", pattern: \"**/*.go\")"},
    RetiredName{"bash", kHintShell},
    RetiredName{"shell", kHintShell},
    RetiredName{"system",
                "INSTEAD USE: os(resource: \"file\", action: \"read\", ...) or os(resource: \"shell\", action: "
                "\"exec\", ...) \u2014 system is now os"},
    RetiredName{"desktop",
                "INSTEAD USE: os(resource: \"window\", action: \"list\") or os(resource: \"capture\", action: "
                "\"screenshot\") \u2014 desktop is now under os"},
    RetiredName{"app",
                "INSTEAD USE: os(resource: \"app\", action: \"launch\", app: \"...\") \u2014 app is now under os"},
    RetiredName{"music", "INSTEAD USE: os(resource: \"music\", action: \"play\") \u2014 music is now under os"},
    RetiredName{
        "settings",
        "INSTEAD USE: os(resource: \"settings\", action: \"volume\", value: 50) \u2014 settings is now under os"},
    RetiredName{"keychain",
                "INSTEAD USE: os(resource: \"keychain\", action: \"get\", service: \"...\") \u2014 keychain is now "
                "under os"},
    RetiredName{"spotlight",
                "INSTEAD USE: os(resource: \"search\", action: \"search\", query: \"...\") \u2014 spotlight is now "
                "under os"},
    RetiredName{"organizer",
                "INSTEAD USE: os(resource: \"mail\", action: \"unread\") or os(resource: \"calendar\", action: "
                "\"today\") \u2014 organizer is now under os"},
    RetiredName{"bot", "INSTEAD USE: agent(resource: \"memory\", action: \"recall\", ...) \u2014 bot is now agent"},
    RetiredName{"webfetch", kHintFetch},
    RetiredName{"web_fetch", kHintFetch},
    RetiredName{"websearch", kHintSearch},
    RetiredName{"web_search", kHintSearch},
    RetiredName{"workflow", kHintWork},
    RetiredName{"work_flow", kHintWork},
    RetiredName{"automation", kHintWork},
    RetiredName{"install", kHintSkill},
    RetiredName{"package", kHintSkill},
    RetiredName{"pakt", kHintSkill},
    RetiredName{"account", kHintAccount},
    RetiredName{"accounts", kHintAccount},
};

// Retired names whose hint names the example project server with the given MCP resource.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kRetiredProjectNames = {{
    {"todo", "todo"},
    {"todos", "todo"},
    {"todolist", "todo"},
    {"project", "project"},
    {"projects", "project"},
    {"comment", "comment"},
    {"comments", "comment"},
}};

// The middle part brings the closing quote with it: "web" and "' was cancelled" give "Tool 'web'
// was cancelled".
std::string registry_refusal(std::string_view name, std::string_view middle) {
  std::string text = "Tool '";
  text.append(name).append(middle);
  return text;
}

}  // namespace

// Gives the key that execute looks up in the entity's permissions. Tools share categories, so
// switching off "web" refuses "loop" as well, and "filesystem" governs "work" and "skill" but not
// "os", which falls under "desktop". A name not listed here is ruled by "other".
std::string_view tool_category(std::string_view name) {
  if (name == "os") {
    return "desktop";
  }
  if (name == "web" || name == "loop") {
    return "web";
  }
  if (name == "work" || name == "skill") {
    return "filesystem";
  }
  if (name == "agent") {
    return "memory";
  }
  return "other";
}

// Drops "mcp__<server>__" from the front and returns a view into the argument, which must outlive
// it. In "mcp__x__os" the second "__" is found at index 6, so the result starts at 8 and is "os".
// Later separators stay: "mcp__x__a__b" gives "a__b". A name without the second separator comes
// back unchanged.
std::string_view strip_mcp_prefix(std::string_view name) {
  if (name.size() < 5 || !name.starts_with("mcp__")) {
    return name;
  }
  const std::size_t second = name.find("__", 5);
  if (second == std::string_view::npos) {
    return name;
  }
  return name.substr(second + 2);
}

// Tries the retired names first, then the project names, then the namespaced form, and ends with a
// general hint, so the result is never empty. Retired names match in any letter case, while the
// "mcp__" test looks at the name as given.
std::string ToolRegistry::legacy_tool_hint(std::string_view name) {
  const std::string lower = common::text::to_lower(name);
  for (const RetiredName& retired : kRetiredNames) {
    if (lower == retired.name) {
      return std::string(retired.hint);
    }
  }
  for (const auto& [retired, resource] : kRetiredProjectNames) {
    if (lower == retired) {
      std::string hint = "INSTEAD USE: mcp(server: \"";
      hint.append(kRegistryExampleServer).append("\", resource: \"").append(resource);
      hint.append("\", action: \"list\") or similar MCP call");
      return hint;
    }
  }
  if (name.size() >= 5 && name.starts_with("mcp__")) {
    return "INSTEAD USE: mcp(server: \"<server>\", resource: \"<tool>\", action: \"<action>\") \u2014 call MCP tools "
           "via the mcp VAZER tool, not by their namespaced name";
  }
  std::string hint = "'";
  hint.append(name).append("' is not a tool. If this is from an MCP server, use: mcp(server: \"<server_name>\", ");
  hint.append("resource: \"").append(name).append("\", action: \"list\"). Otherwise check your available tools.");
  return hint;
}

ToolRegistry::ToolRegistry(ToolPolicy policy) : policy_(std::move(policy)) {}

// The new bridge is used by later register_proxy_tool calls; proxies registered before were handed
// the earlier one.
void ToolRegistry::set_bridge(std::shared_ptr<McpCaller> bridge) {
  std::lock_guard lock(bridge_mutex_);
  bridge_ = std::move(bridge);
}

// A null pointer is ignored, and the last registration of a name wins.
void ToolRegistry::register_tool(std::shared_ptr<const Tool> tool) {
  if (!tool) {
    return;
  }
  // Copied first because the tool is moved into the table while the name is still needed for the
  // log.
  std::string name(tool->name());
  std::shared_ptr<const Tool> replaced;  // destroyed after the lock is released
  {
    std::unique_lock lock(tools_mutex_);
    // One lookup either finds the old entry or makes an empty one. The empty slot is filled before
    // the lock is released, so readers never see a null tool.
    auto [it, inserted] = tools_.try_emplace(name);
    if (!inserted) {
      VLOG_WARN(kRegistryLog, "tool already registered, overwriting", {{"tool", name}});
      replaced = std::move(it->second);
    }
    it->second = std::move(tool);
  }
  VLOG_DEBUG(kRegistryLog, "registered tool", {{"tool", name}});
}

// An unknown name is ignored. A call already running keeps its own reference, so the tool object
// lives until that call is done.
void ToolRegistry::unregister(std::string_view name) {
  std::shared_ptr<const Tool> removed;
  {
    std::unique_lock lock(tools_mutex_);
    const auto it = tools_.find(name);
    if (it == tools_.end()) {
      return;
    }
    removed = std::move(it->second);
    tools_.erase(it);
  }
  // The lock is released by now, so a tool destructor that runs here cannot deadlock on
  // tools_mutex_.
  removed.reset();
  VLOG_DEBUG(kRegistryLog, "unregistered tool", {{"tool", name}});
}

std::vector<ai::ToolDefinition> ToolRegistry::definitions() const {
  // The pointers are copied under the lock and the tools are asked afterwards, so slow description
  // or schema code does not hold up registration.
  std::vector<std::shared_ptr<const Tool>> tools;
  {
    std::shared_lock lock(tools_mutex_);
    tools.reserve(tools_.size());
    for (const auto& entry : tools_) {
      tools.push_back(entry.second);
    }
  }
  std::vector<ai::ToolDefinition> out;
  out.reserve(tools.size());
  for (const auto& tool : tools) {
    out.push_back(ai::ToolDefinition{std::string(tool->name()), tool->description(), tool->schema()});
  }
  return out;
}

std::vector<std::string> ToolRegistry::tool_names() const {
  std::shared_lock lock(tools_mutex_);
  std::vector<std::string> names;
  names.reserve(tools_.size());
  for (const auto& entry : tools_) {
    names.push_back(entry.first);
  }
  return names;
}

ToolPolicy ToolRegistry::policy() const { return policy_; }

// The copy shares its session tables with the registry's own manager, so sessions started through
// either are seen by both and live on while any copy remains.
ProcessManager ToolRegistry::process_manager() const { return process_manager_; }

const ResourcePermit& ToolRegistry::permit(ToolResourceKind kind) const { return permit_for(kind); }

// Every kind other than Screen gets the browser permit, so a new kind would share it until it has
// its own case here. The reference is mutable because execute is const yet has to acquire.
ResourcePermit& ToolRegistry::permit_for(ToolResourceKind kind) const {
  return kind == ToolResourceKind::Screen ? screen_permit_ : browser_permit_;
}

// The exact name goes first, so a tool registered under its full "mcp__" name is not hidden by a
// local tool with the short one. The returned view is the key that matched; it points into the
// argument and must not outlive it.
std::pair<std::shared_ptr<const Tool>, std::string_view> ToolRegistry::find(std::string_view name) const {
  std::shared_lock lock(tools_mutex_);
  if (const auto it = tools_.find(name); it != tools_.end()) {
    return {it->second, name};
  }
  const std::string_view stripped = strip_mcp_prefix(name);
  // Stripping only removes characters from the front, so an equal size means there was no prefix
  // and a second lookup would be pointless.
  if (stripped.size() != name.size()) {
    if (const auto it = tools_.find(stripped); it != tools_.end()) {
      return {it->second, stripped};
    }
  }
  return {nullptr, name};
}

ToolResult ToolRegistry::execute(const ToolContext& context, std::string_view name, nlohmann::json input,
                                 std::stop_token stop) const {
  if (common::log::enabled(common::log::Level::Debug, kRegistryLog)) {
    VLOG_DEBUG(kRegistryLog, "executing tool", {{"tool", name}});
  }
  // Messages quote the name as the caller wrote it, while the checks use found_name.
  auto [tool, found_name] = find(name);
  if (!tool) {
    VLOG_WARN(kRegistryLog, "unknown tool", {{"tool", name}});
    std::string text = "TOOL ERROR: ";
    text.append(name).append(" does not exist. You do NOT have that tool. Do NOT call it again.\n\n");
    text.append(legacy_tool_hint(name)).append("\nYour available tools are: ");
    const std::vector<std::string> names = tool_names();
    for (std::size_t i = 0; i < names.size(); ++i) {
      text.append(i == 0 ? "" : ", ").append(names[i]);
    }
    return ToolResult::error(std::move(text));
  }

  // Judged by what the call reaches: an "mcp__x__os" alias of the local "os" tool meets the same rules.
  if (auto refusal = safeguard::check(found_name, input)) {
    VLOG_WARN(kRegistryLog, "safeguard blocked", {{"tool", name}, {"error", *refusal}});
    return ToolResult::error(std::move(*refusal));
  }

  // The resource the tool will serve: an explicit "resource", else the one its action belongs to.
  const std::string resource = input_resource(found_name, input);
  // An empty resource becomes nullopt, so only the bare tool name is tested. Under the default
  // rules, an "os" call with resource "shell" from Comm forms the key "os:shell" and is refused,
  // while "os" alone is not in the set.
  if (policy_.is_denied_for_origin(context.origin, found_name,
                                   resource.empty() ? std::nullopt : std::optional<std::string_view>(resource))) {
    std::string text = registry_refusal(name, "' is not permitted from ");
    text.append(to_string(context.origin)).append(" origin");
    return ToolResult::error(std::move(text));
  }

  // Empty when the tool needs no exclusive resource for this input; the grant check and the permit
  // are then both skipped.
  const std::optional<ToolResourceKind> kind = tool->resource_kind(input);

  // Missing or empty permissions, or a category without an entry, let the call go on; only an
  // explicit false refuses it.
  if (context.permissions && !context.permissions->empty()) {
    const std::string_view category = tool_category(found_name);
    const auto it = context.permissions->find(std::string(category));
    if (it != context.permissions->end() && !it->second) {
      std::string text = registry_refusal(name, "' is denied for this entity (category '");
      text.append(category).append("')");
      return ToolResult::error(std::move(text));
    }
  }

  if (kind && context.resource_grants) {
    const std::string_view key = grant_key(*kind);
    const auto it = context.resource_grants->find(std::string(key));
    // Only the exact text "deny" refuses; a missing key or another value lets the call go on.
    if (it != context.resource_grants->end() && it->second == "deny") {
      std::string text = "Resource '";
      text.append(key).append("' is denied for this entity");
      return ToolResult::error(std::move(text));
    }
  }

  // Declared at function level so that the guard lives until the tool has returned. Taking the
  // permit after the checks means a refused call never waits in the queue.
  std::optional<ResourcePermit::Guard> permit;
  if (kind) {
    VLOG_DEBUG(kRegistryLog, "acquiring resource permit", {{"tool", name}, {"resource", to_string(*kind)}});
    // Calls for the same resource run one at a time in order of arrival; screen and browser calls
    // do not hold each other up.
    permit = permit_for(*kind).acquire(stop);
    if (!permit) {
      return ToolResult::error(registry_refusal(name, "' was cancelled"));
    }
    // The tool may have gone while the call waited for the resource.
    tool = find(name).first;
    // The second lookup also picks up a tool registered anew under this name during the wait, so
    // the call runs the current one. On the error return the guard frees the permit.
    if (!tool) {
      return ToolResult::error(registry_refusal(name, "' was unregistered during permit acquisition"));
    }
  }

  // The input is moved only here because the checks above still read it.
  return tool->execute(context, std::move(input), std::move(stop));
}

// Needs set_bridge to have been called with a bridge first; without one it fails and the table
// stays as it was.
std::expected<void, std::string> ToolRegistry::register_proxy_tool(std::string name, std::string tool_name,
                                                                   std::string description,
                                                                   std::optional<nlohmann::json> input_schema,
                                                                   std::string integration_id) {
  // Copying the pointer releases bridge_mutex_ before register_tool takes tools_mutex_, so the two
  // locks are never held together.
  std::shared_ptr<McpCaller> bridge;
  {
    std::lock_guard lock(bridge_mutex_);
    bridge = bridge_;
  }
  if (!bridge) {
    VLOG_ERROR(kRegistryLog, "bridge not set", {{"tool", name}});
    return std::unexpected("bridge not set");
  }
  // Goes through the ordinary registration, so a proxy whose name is taken replaces the earlier
  // tool and logs a warning.
  register_tool(std::make_shared<ProxyTool>(std::move(name), std::move(tool_name), std::move(description),
                                            std::move(input_schema), std::move(integration_id), std::move(bridge)));
  return {};
}

// Proxies and local tools share one table, so this removes either kind.
void ToolRegistry::unregister_tool(std::string_view name) { unregister(name); }

}  // namespace vexo::tools
