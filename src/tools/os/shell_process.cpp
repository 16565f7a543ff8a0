// Process control: the Windows programs' exact argument lists, with a Linux form of each (ps, and kill(2)).
#include <string>
#include <vector>

#include "common/text.hpp"
#include "platform/process_signal.hpp"
#include "tools/os/shell_tool.hpp"

namespace vexo::tools::os::shell_tool {
namespace {

// Counts rows that pass the filter, not rows read. The notice in process_list spells the number
// out as text, so the two change together.
constexpr std::size_t kProcessListCap = 50;

// Pairs the two argument lists of one query, so that the reading code after the run is shared by
// both systems. process_kill fills its own request instead, because its Linux form is a function
// and not a command.
platform::ScriptRequest process_request(platform::ScriptCommand windows, platform::ScriptCommand linux) {
  platform::ScriptRequest request;
  request.command = std::move(windows);
  request.linux_form = std::move(linux);
  request.feature = "Process control";
  return request;
}

ToolResult process_list(const ShellInput& input, const ShellPart& part, std::stop_token stop) {
  auto run = part.runner->run(
      process_request({"tasklist", {"/V"}}, {"ps", {"-eo", "pid,user,stat,pcpu,rss,etime,args"}}), std::move(stop));
  if (!run) return ToolResult::error("Error listing processes: " + run.error().text);
  const auto lines = process_lines(run->out);
  std::string out;
  // The first output line is copied ahead of the filter and the loop below starts at 1, so the
  // column heading is neither matched nor counted.
  if (!lines.empty()) out = lines.front() + "\n";
  const std::string filter = common::text::to_lower(input.filter);
  std::size_t count = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    // The match is a substring test on the whole lowercased row, so a user name, a pid or an
    // argument can match as well as the program: "SSH" keeps a row ending in "/usr/sbin/sshd".
    if (!filter.empty() && common::text::to_lower(line).find(filter) == std::string::npos) continue;
    out += line + "\n";
    // The row is appended before it is counted, so the 50th match is still shown above the notice.
    if (++count == kProcessListCap) {
      out += "\n... (showing first 50 matching processes)";
      break;
    }
  }
  if (count == 0 && !input.filter.empty()) return ToolResult::ok("No processes found matching: " + input.filter);
  return ToolResult::ok(std::move(out));
}

ToolResult process_info(const ShellInput& input, const ShellPart& part, std::stop_token stop) {
  const std::string pid = std::to_string(input.pid);
  auto run =
      part.runner->run(process_request({"tasklist", {"/FI", "PID eq " + pid, "/V"}},
                                       {"ps", {"-p", pid, "-o", "pid,ppid,user,stat,pcpu,rss,lstart,etime,args"}}),
                       std::move(stop));
  // ps exits non-zero when no process has the pid, so that case and a run that could not be made
  // share one answer.
  if (!run || run->exit_code != 0) return ToolResult::error("Process " + pid + " not found");
  return ToolResult::ok("Process Information (PID: " + pid + ")\n" + common::text::to_utf8_lossy(run->out));
}

ToolResult process_kill(const ShellInput& input, const ShellPart& part, std::stop_token stop) {
  const std::string pid = std::to_string(input.pid);
  platform::ScriptRequest request;
  request.command = {"taskkill", {"/PID", pid, "/F"}};
  request.feature = "Process control";
  // Every kill is forced, whatever "signal" says.
  request.linux_form = platform::InProcessForm([target = input.pid](std::stop_token) {
    // The pid is captured by value, so the function does not depend on the input staying alive. A
    // failure is packed as exit code 1 with its text as the error output, which lets the code
    // after the run treat it like a failed taskkill.
    auto killed = platform::process::force_kill(target);
    return killed ? platform::ScriptOutcome{} : platform::ScriptOutcome{1, "", killed.error()};
  });
  auto run = part.runner->run(request, std::move(stop));
  if (!run) return ToolResult::error("Error: " + run.error().text);
  if (run->exit_code == 0) return ToolResult::ok("Killed process " + pid);
  const std::string err = common::text::to_utf8_lossy(run->err);
  return ToolResult::error("Error killing process " + pid + ": " + std::string(common::text::trim(err)));
}

}  // namespace

// Blank lines are kept and a final newline adds no extra entry: "a\r\n\nb\n" gives "a", "" and
// "b". Decoding comes first, so the filter in process_list works on valid UTF-8.
std::vector<std::string> process_lines(const std::string& bytes) {
  const std::string text = common::text::to_utf8_lossy(bytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

ToolResult process_control(const ShellInput& input, const ShellPart& part, std::stop_token stop) {
  const std::string& action = input.action;
  if (action == "list") return process_list(input, part, std::move(stop));
  // Tested before the pid, so a misspelt action is reported as such and not as a missing pid.
  if (action != "kill" && action != "info") {
    return ToolResult::error("Unknown action for process: " + action + " (valid: list, kill, info)");
  }
  // An absent pid is 0 and fails here along with negative ones. This matters for kill: kill(2)
  // reads 0 and negative numbers as process groups, not as single processes.
  if (input.pid < 1) return ToolResult::error("Error: pid is required for " + action + " action");
  if (action == "kill") return process_kill(input, part, std::move(stop));
  return process_info(input, part, std::move(stop));
}

}  // namespace vexo::tools::os::shell_tool
