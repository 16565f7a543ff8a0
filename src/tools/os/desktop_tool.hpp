#pragma once
// The desktop resources of the os tool: window, input, clipboard, notification, capture, ui, menu, dialog,
// space, shortcut, tts and dock. Every action holds the desktop lock for its whole run, so desktop actions
// happen one at a time, in the order they were asked for.
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/script_runner.hpp"
#include "tools/permit.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::desktop_tool {

// The desktop part of the os tool: its only state is the desktop lock.
class DesktopTool {
 public:
  ResourcePermit& lock() const { return lock_; }

 private:
  mutable ResourcePermit lock_;
};

// Waits for the desktop lock, runs the action of the input's "resource" and "action", and answers.
ToolResult handle(const DesktopTool& desktop, const nlohmann::json& input, const platform::ScriptRunner& runner,
                  std::stop_token stop);

// The SendKeys text of a key name ("enter" -> "{ENTER}"); names outside the table pass unchanged.
std::string sendkeys_name(std::string_view key);
// The X keysym of a key name of the same table ("enter" -> "Return"); other names pass unchanged.
std::string x11_keysym(std::string_view key);

}  // namespace vexo::tools::os::desktop_tool
