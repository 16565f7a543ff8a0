#pragma once
// The "search" resource: files and folders whose name contains the query, below "dir" or the home folder.
#include <nlohmann/json_fwd.hpp>
#include <stop_token>

#include "platform/script_runner.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::spotlight_tool {

ToolResult search(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop);

}  // namespace vexo::tools::os::spotlight_tool
