#pragma once
// The "settings" resource: volume and muting, brightness, Wi-Fi, Bluetooth, battery, dark mode, sleep,
// screen lock and a system summary. The input's "resource" is the setting and "action" its mode.
#include <nlohmann/json_fwd.hpp>
#include <stop_token>

#include "platform/script_runner.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::settings_tool {

ToolResult handle(const nlohmann::json& input, const platform::ScriptRunner& runner, std::stop_token stop);

}  // namespace vexo::tools::os::settings_tool
