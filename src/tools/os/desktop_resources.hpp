#pragma once
// The handlers of the single desktop resources, called by desktop_tool::handle with the lock held.
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>

#include "platform/script_runner.hpp"
#include "tools/os/command_result.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::desktop_tool {

struct DesktopCall {
  const nlohmann::json& input;
  std::string action;
  const platform::ScriptRunner& runner;
  std::stop_token stop;
};

// Runs the request through the runner and answers by the runner's rules.
ToolResult run_desktop(const DesktopCall& call, const platform::ScriptRequest& request);

ToolResult window(const DesktopCall& call);
ToolResult input(const DesktopCall& call);
ToolResult clipboard(const DesktopCall& call);
ToolResult notification(const DesktopCall& call);
ToolResult capture(const DesktopCall& call);
ToolResult ui(const DesktopCall& call);
ToolResult menu(const DesktopCall& call);
ToolResult dialog(const DesktopCall& call);
ToolResult space(const DesktopCall& call);
ToolResult shortcut(const DesktopCall& call);
ToolResult tts(const DesktopCall& call);
ToolResult dock(const DesktopCall& call);

}  // namespace vexo::tools::os::desktop_tool
