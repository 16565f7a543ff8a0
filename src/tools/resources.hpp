#pragma once
// Which resource of a resource-organised tool an input addresses. The "os" and "web" tools, the registry's
// origin deny check and the safeguard all derive it here, so a call cannot be judged on one resource and
// served by another.
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "tools/tool.hpp"

namespace vexo::tools {

// The "os" tool's resource for an action ("read" -> "file", "exec" -> "shell", ...); empty when none.
std::string_view os_resource_for_action(std::string_view action);
// The "web" tool's resource for an action ("fetch" -> "http", "navigate" -> "browser", ...); empty when none.
std::string_view web_resource_for_action(std::string_view action);

// The "agent" tool's resource for an action ("store" -> "memory", "spawn" -> "task", ...); empty when none.
std::string_view agent_resource_for_action(std::string_view action);

// The resource an input of the named tool addresses: a non-empty string "resource" member, else the
// tool's resource for a string "action" member ("os", "web" and "agent" only), else empty.
std::string input_resource(std::string_view tool_name, const nlohmann::json& input);

// The "os" tool's answers: approval for every resource but a fixed harmless set; Screen for on-screen ones.
bool os_requires_approval_for(const nlohmann::json& input);
std::optional<ToolResourceKind> os_resource_kind(const nlohmann::json& input);
// The "web" tool's answer: Browser for the "browser" and "devtools" resources.
std::optional<ToolResourceKind> web_resource_kind(const nlohmann::json& input);

}  // namespace vexo::tools
