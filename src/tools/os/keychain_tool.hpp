#pragma once
// The "keychain" resource: stored credentials — list one target's, find by a word, add, delete. No answer
// ever carries a stored password.
#include <nlohmann/json_fwd.hpp>
#include <stop_token>

#include "platform/script_runner.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::keychain_tool {

ToolResult handle(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop);

}  // namespace vexo::tools::os::keychain_tool
