/*
 * Turns a run into the tool's answer. run_command passes the request to the runner and gives the
 * outcome, with the program's name, to command_result, which separates a run that never finished
 * from one that ended with an exit code.
 */
#include "tools/os/command_result.hpp"

#include "common/text.hpp"

namespace vexo::tools::os {

ToolResult command_result(const std::string& program,
                          const std::expected<platform::ScriptOutcome, platform::ScriptError>& run) {
  if (!run) {
    // The text for an unavailable feature already stands on its own, so it goes out without the
    // "Command ... failed" prefix.
    if (run.error().kind == platform::ScriptError::Kind::NotAvailable) return ToolResult::error(run.error().text);
    return ToolResult::error("Command '" + program + "' failed: " + run.error().text);
  }
  const std::string out_text = common::text::to_utf8_lossy(run->out);
  const std::string err_text = common::text::to_utf8_lossy(run->err);
  // The trimmed views point into the two strings above, which must outlive them.
  const std::string_view out = common::text::trim(out_text);
  const std::string_view err = common::text::trim(err_text);
  if (run->exit_code == 0) return ToolResult::ok(out.empty() ? std::string("OK") : std::string(out));
  std::string content(out);
  if (!err.empty()) content.append("\n").append(err);
  return ToolResult::error(std::move(content));
}

ToolResult run_command(const platform::ScriptRunner& runner, const platform::ScriptRequest& request,
                       std::stop_token stop) {
  return command_result(request.command.program, runner.run(request, std::move(stop)));
}

platform::ScriptRequest powershell_request(std::string script) {
  platform::ScriptRequest request;
  request.command = {"powershell", {"-NoProfile", "-Command", std::move(script)}};
  return request;
}

}  // namespace vexo::tools::os
