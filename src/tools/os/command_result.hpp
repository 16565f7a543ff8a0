#pragma once
// How a generated script's or system program's run becomes the call's result: output decoded as UTF-8
// (invalid bytes replaced) and trimmed; exit code 0 answers the output ("OK" when there is none); any other
// code answers the output and the error stream as an error.
#include <expected>
#include <stop_token>
#include <string>

#include "platform/script_runner.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os {

// The result of a finished run of `program` (named in the start-failure text "Command '<program>' failed: ...").
ToolResult command_result(const std::string& program,
                          const std::expected<platform::ScriptOutcome, platform::ScriptError>& run);

// Runs the request and turns its end into the result.
ToolResult run_command(const platform::ScriptRunner& runner, const platform::ScriptRequest& request,
                       std::stop_token stop);

// The request for one PowerShell script: "powershell" "-NoProfile" "-Command" script.
platform::ScriptRequest powershell_request(std::string script);

}  // namespace vexo::tools::os
