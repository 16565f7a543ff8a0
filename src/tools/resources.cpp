/*
 * Turns a tool call's JSON input into a resource name, and that name into the answers on approval
 * and on which exclusive permit the call needs. The action tables feed one shared lookup, and
 * input_resource lets an explicit "resource" member win over them. The approval and permit
 * functions all start from input_resource and test its result against a fixed list. An empty
 * string stands for "no resource" from the lookup to the last check. The tables are constant and
 * nothing else is kept between calls, so the functions need no lock and no order of calls.
 */
#include "tools/resources.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <utility>

namespace vexo::tools {
namespace {

using ResourceRow = std::pair<std::string_view, std::string_view>;  // action, resource

// Not every resource has an action here: "menu", "window", "dock" and "clipboard", for instance,
// appear in the lists further down but in no row, so an input reaches them only by naming them in
// "resource".
constexpr std::array kOsActionResources = {
    ResourceRow{"read", "file"},          ResourceRow{"write", "file"},        ResourceRow{"edit", "file"},
    ResourceRow{"glob", "file"},          ResourceRow{"grep", "file"},         ResourceRow{"exec", "shell"},
    ResourceRow{"poll", "shell"},         ResourceRow{"log", "shell"},         ResourceRow{"click", "input"},
    ResourceRow{"double_click", "input"}, ResourceRow{"right_click", "input"}, ResourceRow{"type", "input"},
    ResourceRow{"press", "input"},        ResourceRow{"hotkey", "input"},      ResourceRow{"move", "input"},
    ResourceRow{"scroll", "input"},       ResourceRow{"drag", "input"},        ResourceRow{"paste", "input"},
    ResourceRow{"screenshot", "capture"}, ResourceRow{"see", "capture"},       ResourceRow{"speak", "tts"},
    ResourceRow{"launch", "app"},         ResourceRow{"quit", "app"},          ResourceRow{"quit_all", "app"},
    ResourceRow{"activate", "app"},       ResourceRow{"hide", "app"},          ResourceRow{"frontmost", "app"},
    ResourceRow{"play", "music"},         ResourceRow{"pause", "music"},       ResourceRow{"next", "music"},
    ResourceRow{"previous", "music"},     ResourceRow{"shuffle", "music"},     ResourceRow{"playlists", "music"},
    ResourceRow{"send", "mail"},          ResourceRow{"unread", "mail"},       ResourceRow{"accounts", "mail"},
    ResourceRow{"groups", "contacts"},    ResourceRow{"today", "calendar"},    ResourceRow{"upcoming", "calendar"},
    ResourceRow{"calendars", "calendar"}, ResourceRow{"lists", "reminders"},   ResourceRow{"complete", "reminders"},
};

// The tables stay separate because one action word can mean different resources: "click" is
// "input" for the "os" tool but "browser" here, and "search" is "search" here but "memory" for the
// "agent" tool.
constexpr std::array kWebActionResources = {
    ResourceRow{"fetch", "http"},
    ResourceRow{"get", "http"},
    ResourceRow{"post", "http"},
    ResourceRow{"put", "http"},
    ResourceRow{"delete", "http"},
    ResourceRow{"head", "http"},
    ResourceRow{"sanitize", "http"},
    ResourceRow{"search", "search"},
    ResourceRow{"query", "search"},
    ResourceRow{"navigate", "browser"},
    ResourceRow{"read_page", "browser"},
    ResourceRow{"snapshot", "browser"},
    ResourceRow{"click", "browser"},
    ResourceRow{"double_click", "browser"},
    ResourceRow{"triple_click", "browser"},
    ResourceRow{"right_click", "browser"},
    ResourceRow{"hover", "browser"},
    ResourceRow{"fill", "browser"},
    ResourceRow{"form_input", "browser"},
    ResourceRow{"type", "browser"},
    ResourceRow{"select", "browser"},
    ResourceRow{"screenshot", "browser"},
    ResourceRow{"scroll", "browser"},
    ResourceRow{"scroll_to", "browser"},
    ResourceRow{"press", "browser"},
    ResourceRow{"key", "browser"},
    ResourceRow{"drag", "browser"},
    ResourceRow{"go_back", "browser"},
    ResourceRow{"back", "browser"},
    ResourceRow{"go_forward", "browser"},
    ResourceRow{"forward", "browser"},
    ResourceRow{"wait", "browser"},
    ResourceRow{"evaluate", "browser"},
    ResourceRow{"list_tabs", "browser"},
    ResourceRow{"list_pages", "browser"},
    ResourceRow{"new_tab", "browser"},
    ResourceRow{"close_tab", "browser"},
    ResourceRow{"close", "browser"},
    ResourceRow{"status", "browser"},
    ResourceRow{"launch", "browser"},
    ResourceRow{"reload", "browser"},
    ResourceRow{"text", "browser"},
    ResourceRow{"console", "devtools"},
    ResourceRow{"source", "devtools"},
    ResourceRow{"storage", "devtools"},
    ResourceRow{"dom", "devtools"},
    ResourceRow{"cookies", "devtools"},
    ResourceRow{"performance", "devtools"},
};

// The "agent" tool's implied resources; "list", "clear" and unknown actions imply none.
constexpr std::array kAgentActionResources = {
    ResourceRow{"store", "memory"},        ResourceRow{"recall", "memory"},    ResourceRow{"search", "memory"},
    ResourceRow{"spawn", "task"},          ResourceRow{"orchestrate", "task"}, ResourceRow{"status", "task"},
    ResourceRow{"cancel", "task"},         ResourceRow{"create", "task"},      ResourceRow{"update", "task"},
    ResourceRow{"delete", "task"},         ResourceRow{"query", "session"},    ResourceRow{"history", "session"},
    ResourceRow{"reset", "context"},       ResourceRow{"summary", "context"},  ResourceRow{"compact", "context"},
    ResourceRow{"deliberate", "advisors"}, ResourceRow{"prompt", "ask"},       ResourceRow{"confirm", "ask"},
    ResourceRow{"select", "ask"},
};

// The match is exact and case-sensitive, so "Read" finds nothing although "read" does. The first
// matching row wins, which means a second row for the same action would have no effect. The
// returned view points at a string literal, so it stays valid for the whole run of the program.
template <std::size_t N>
std::string_view resources_lookup(const std::array<ResourceRow, N>& table, std::string_view action) {
  const auto it = std::find_if(table.begin(), table.end(), [&](const ResourceRow& row) { return row.first == action; });
  return it == table.end() ? std::string_view{} : it->second;
}

// The value is only viewed during the call, so callers may pass the temporary string that
// input_resource returns.
bool resources_is_one_of(std::string_view value, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

}  // namespace

std::string_view os_resource_for_action(std::string_view action) {
  return resources_lookup(kOsActionResources, action);
}

std::string_view web_resource_for_action(std::string_view action) {
  return resources_lookup(kWebActionResources, action);
}

std::string_view agent_resource_for_action(std::string_view action) {
  return resources_lookup(kAgentActionResources, action);
}

// Works from the most explicit information to the least. For the "os" tool, {"action": "click"}
// gives "input", while {"resource": "menu", "action": "click"} gives "menu" without looking at the
// action. The tool name is compared exactly, so a name that still carries a prefix gets a result
// only from "resource".
std::string input_resource(std::string_view tool_name, const nlohmann::json& input) {
  if (!input.is_object()) {
    return {};
  }
  // A "resource" that is empty or not a string counts as absent, and the action decides instead.
  if (const auto it = input.find("resource"); it != input.end() && it->is_string()) {
    const auto& resource = it->get_ref<const std::string&>();
    if (!resource.empty()) {
      return resource;
    }
  }
  // Without a usable action the result is empty, the same answer an unknown action gets from the
  // tables.
  const auto it = input.find("action");
  if (it == input.end() || !it->is_string()) {
    return {};
  }
  const auto& action = it->get_ref<const std::string&>();
  if (tool_name == "os") {
    return std::string(os_resource_for_action(action));
  }
  if (tool_name == "web") {
    return std::string(web_resource_for_action(action));
  }
  if (tool_name == "agent") {
    return std::string(agent_resource_for_action(action));
  }
  return {};
}

// The list names the exceptions, so whatever is not on it needs approval, including the empty
// resource of an unknown action or a malformed input. {"action": "read"} gives "file" and returns
// false; {"action": "click"} gives "input" and returns true.
bool os_requires_approval_for(const nlohmann::json& input) {
  return !resources_is_one_of(input_resource("os", input),
                              {"tts", "file", "dock", "shell", "search", "capture", "clipboard", "notification"});
}

// This list is independent of the approval list, and a new resource has to be considered for both.
// "capture" is on each of them: {"action": "screenshot"} takes the screen permit yet asks for no
// approval.
std::optional<ToolResourceKind> os_resource_kind(const nlohmann::json& input) {
  if (resources_is_one_of(input_resource("os", input),
                          {"ui", "app", "menu", "input", "space", "window", "dialog", "capture", "shortcut"})) {
    return ToolResourceKind::Screen;
  }
  return std::nullopt;
}

// Both resources map to the same kind, so "console" ("devtools") queues with "navigate"
// ("browser"). {"action": "fetch"} gives "http" and returns nullopt, as does an input with no
// resource.
std::optional<ToolResourceKind> web_resource_kind(const nlohmann::json& input) {
  if (resources_is_one_of(input_resource("web", input), {"browser", "devtools"})) {
    return ToolResourceKind::Browser;
  }
  return std::nullopt;
}

}  // namespace vexo::tools
