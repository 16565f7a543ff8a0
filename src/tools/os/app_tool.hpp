#pragma once
// The "app" resource: applications with a window — list, launch, quit, activate, hide, describe, and the
// one in front.
#include <nlohmann/json_fwd.hpp>
#include <stop_token>

#include "platform/script_runner.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::app_tool {

ToolResult handle(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop);

}  // namespace vexo::tools::os::app_tool
