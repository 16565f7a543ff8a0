#pragma once
// The agent tool "os": one flat input of a resource ("file", "shell", "window", ...) and an action, handed
// to the handler of that resource. The resource comes from "resource", or else from the action's name.
#include <array>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "platform/script_runner.hpp"
#include "tools/organizer/windows.hpp"
#include "tools/os/desktop_tool.hpp"
#include "tools/process_manager.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os {

// The 23 resources, in the order the description and the schema list them.
inline constexpr std::array<std::string_view, 23> kOsResources = {
    "file",  "shell",    "window", "input",    "clipboard", "capture",  "notification", "ui",
    "menu",  "dialog",   "space",  "shortcut", "tts",       "dock",     "app",          "settings",
    "music", "keychain", "search", "mail",     "contacts",  "calendar", "reminders"};

// What the handlers share: the background sessions, the runner of generated scripts and system programs,
// and the data directory, whose secret files are guarded like ~/.ssh.
struct OsToolParts {
  ProcessManager processes;
  std::shared_ptr<const platform::ScriptRunner> runner;
  std::optional<std::filesystem::path> data_dir;
  // Mail, contacts, calendar and reminders; none: this system's organizer over `runner`.
  std::optional<organizer::windows::Organizer> organizer = std::nullopt;
};

class OsTool final : public Tool {
 public:
  explicit OsTool(OsToolParts parts);

  std::string_view name() const override { return "os"; }
  std::string description() const override;
  nlohmann::json schema() const override;
  bool requires_approval() const override { return false; }
  bool requires_approval_for(const nlohmann::json& input) const override;
  std::optional<ToolResourceKind> resource_kind(const nlohmann::json& input) const override;
  ToolResult execute(const ToolContext& context, nlohmann::json input, std::stop_token stop) const override;

 private:
  OsToolParts parts_;
  std::shared_ptr<const desktop_tool::DesktopTool> desktop_ = std::make_shared<const desktop_tool::DesktopTool>();
};

// The resource that owns an action ("read" -> "file", "exec" -> "shell"); empty when the action must name one.
std::string_view canonical_resource(std::string_view action);

// The settings handler's input for a handler input: "resource" becomes the setting (the action's text) and
// "action" the mode: "trigger" for lock, mute, sleep and unmute; "set" when "value" is present; "status" or
// "toggle" for those names; else "get".
nlohmann::json settings_input(const nlohmann::json& handler_input);

}  // namespace vexo::tools::os
