#pragma once
// The "music" resource: the usual media-player actions; only the status of running players is read.
#include <nlohmann/json_fwd.hpp>
#include <stop_token>

#include "platform/script_runner.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::music_tool {

ToolResult handle(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop);

}  // namespace vexo::tools::os::music_tool
