#pragma once
// The "shell" resource: command lines in the platform shell (foreground with a time limit, or background
// sessions), the session actions, and control of the machine's processes (list, info, kill).
#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <stop_token>
#include <string>
#include <vector>

#include "platform/script_runner.hpp"
#include "tools/process_manager.hpp"
#include "tools/tool.hpp"

namespace vexo::tools::os::shell_tool {

struct ShellInput {
  std::string resource;  // "bash"/"shell", "process", "session"; empty (or the frame's "shell"): chosen from the rest
  std::string action;
  std::string command;
  std::int64_t timeout = 0;  // seconds; 0 or less means 120
  std::string cwd;
  bool background = false;
  std::int64_t pid = 0;
  std::string signal;  // accepted; every kill is forced
  std::string filter;
  std::string session_id;
  std::string data;  // the schema's "text" stands in when "data" is absent
};

// What the shell handlers share.
struct ShellPart {
  ProcessManager processes;
  std::shared_ptr<const platform::ScriptRunner> runner;
};

// The entry: reads the input ("invalid input: ..." when it does not fit), picks the sub-resource and runs it.
ToolResult handle(const nlohmann::json& input, const ShellPart& part, std::stop_token stop);

// The sub-resource an input goes to: "bash", "process", "session", or empty when nothing decides.
std::string sub_resource(const ShellInput& input);

ToolResult exec(const ShellInput& input, const ShellPart& part, std::stop_token stop);
ToolResult sessions(const ShellInput& input, const ShellPart& part, std::stop_token stop);
ToolResult process_control(const ShellInput& input, const ShellPart& part, std::stop_token stop);
// The lines of a process listing's output (decoded lossily as UTF-8), each without its "\r\n" or "\n".
std::vector<std::string> process_lines(const std::string& bytes);

}  // namespace vexo::tools::os::shell_tool
