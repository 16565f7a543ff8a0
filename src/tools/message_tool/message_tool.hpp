#pragma once
// The agent tool "message": reaches the machine's owner outside the conversation. It appends to the companion
// chat with a desktop toast, stores and shows a notification, shows an alert box that waits for the user, and
// reports the quiet-hours settings. SMS is named to the model but not supported here.
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "platform/facilities.hpp"
#include "platform/script_runner.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::message_tool {

// The owner text of the companion chat, the one the chat routes show.
inline constexpr std::string_view kCompanionKey = "companion-default";

// What the tool works with besides the store: the runner of the alert box and the quiet-hours query, and
// which Windows facilities exist (without them the alert is the Linux dialog and quiet hours "unavailable").
struct MessageParts {
  db::DbPool pool;
  std::shared_ptr<const platform::ScriptRunner> runner = platform::system_script_runner();
  platform::Facilities facilities = platform::system_facilities();
};

class MessageTool final : public Tool {
 public:
  explicit MessageTool(MessageParts parts) : parts_(std::move(parts)) {}

  std::string_view name() const override { return "message"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  ToolResult notify_owner(const std::string& text) const;
  ToolResult send_notification(const std::string& title, const std::string& text) const;
  ToolResult alert(const std::string& title, const std::string& text, std::stop_token stop) const;
  ToolResult dnd_status(std::stop_token stop) const;

  MessageParts parts_;
};

// The Windows alert box: PresentationFramework's MessageBox with the text and title as single-quoted literals.
std::string alert_script(std::string_view title, std::string_view text);

// Runs one script: exit code 0 answers the trimmed output ("OK" when empty), any other code "PowerShell error: "
// and the trimmed error stream; a script holding a NUL or one that cannot start "Failed to run PowerShell: ".
ToolResult run_powershell(const platform::ScriptRunner& runner, std::string script, std::stop_token stop);

}  // namespace vexo::tools::message_tool
