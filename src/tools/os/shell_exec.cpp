// Command execution: a command line in the platform shell with the sanitised environment, in the
// foreground (time limit, output cut for the model) or as a background session.
#include <chrono>
#include <thread>

#include "common/text.hpp"
#include "platform/process.hpp"
#include "tools/child_env.hpp"
#include "tools/os/shell_tool.hpp"

namespace vexo::tools::os::shell_tool {
namespace {

constexpr std::int64_t kExecDefaultTimeout = 120;
constexpr std::size_t kExecOutputCap = 50'000;
constexpr std::size_t kExecStreamCap = 8u << 20;  // kept per stream; the rest is read and dropped
constexpr std::string_view kExecTruncated = "\n... (output truncated)";
constexpr auto kExecFirstStatusWait = std::chrono::milliseconds(100);

std::string exec_cut(std::string text) {
  if (text.size() <= kExecOutputCap) return text;
  std::string cut(common::text::utf8_prefix(text, kExecOutputCap));
  cut += kExecTruncated;
  return cut;
}

// Only what can be shown is decoded: lossy decoding never makes text shorter, so a prefix a few bytes longer
// than the cap is still cut exactly where the whole text would be, without a second copy of megabytes.
std::string exec_decode(std::string_view bytes) {
  constexpr std::size_t kEnough = kExecOutputCap + 4;
  return common::text::to_utf8_lossy(bytes.size() > kEnough ? bytes.substr(0, kEnough) : bytes);
}

ToolResult exec_foreground(const ShellInput& input, std::stop_token stop) {
  const std::int64_t limit = input.timeout > 0 ? input.timeout : kExecDefaultTimeout;
  auto [program, args] = shell_command();
  platform::process::Command command;
  command.program = std::move(program);
  command.args = std::move(args);
  command.args.push_back(input.command);
  if (!input.cwd.empty()) command.cwd = input.cwd;
  command.env = sanitized_env_entries();
  command.stdin_mode = platform::process::Stdio::Null;  // a command waiting for input would wait forever
  auto started = platform::process::Process::spawn(command);
  if (!started) return ToolResult::error("Command failed: " + started.error().text);
  platform::process::CollectLimits limits;
  limits.max_bytes = kExecStreamCap;
  limits.timeout = std::chrono::seconds(limit);
  // On time-out the whole process group is killed, so nothing the command started runs on unobserved.
  auto collected = started->read_until_exit(limits, std::move(stop));
  if (!collected) {
    if (collected.error().kind == platform::process::Error::Kind::TimedOut) {
      return ToolResult::error("Command timed out after " + std::to_string(limit) + "s");
    }
    return ToolResult::error("Command failed: " + collected.error().text);
  }
  std::string text = exec_decode(collected->out);
  const std::string err = exec_decode(collected->err);
  if (!err.empty()) {
    if (!text.empty()) text += '\n';
    text.append("STDERR:\n").append(err);
  }
  const auto& status = collected->status;
  const int code = status.code ? *status.code : 128 + status.signal.value_or(0);
  if (code != 0) return ToolResult::error("Command exited with code " + std::to_string(code) + "\n" + exec_cut(text));
  if (text.empty()) return ToolResult::ok("(no output)");
  return ToolResult::ok(exec_cut(std::move(text)));
}

ToolResult exec_background(const ShellInput& input, const ShellPart& part, std::stop_token stop) {
  ProcessManager processes = part.processes;  // a handle: copies share the tables
  auto id = processes.spawn(input.command, input.cwd.empty() ? std::nullopt : std::optional(input.cwd));
  if (!id) return ToolResult::error("Failed to start background process: " + id.error());
  std::this_thread::sleep_for(stop.stop_requested() ? std::chrono::milliseconds(0) : kExecFirstStatusWait);
  const auto session = part.processes.get(*id);
  if (!session) return ToolResult::ok("Background session started: " + *id);
  std::string out = "Background session started: **" + *id + "** (PID " + std::to_string(session->pid()) +
                    ")\n\nCommand: `" + input.command + "`\n";
  if (!session->exited()) {
    out += "\nProcess running in background. Use shell tool with session resource to manage.\n";
    return ToolResult::ok(std::move(out));
  }
  const auto code = session->exit_code();
  out += "\nProcess completed with exit code " + (code ? std::to_string(*code) : std::string("?")) + "\n";
  if (const std::string output = session->read_output(); !output.empty()) out.append("Output:\n").append(output);
  return ToolResult::ok(std::move(out));
}

}  // namespace

ToolResult exec(const ShellInput& input, const ShellPart& part, std::stop_token stop) {
  if (input.command.empty()) return ToolResult::error("Error: command is required");
  if (input.background) return exec_background(input, part, std::move(stop));
  return exec_foreground(input, std::move(stop));
}

}  // namespace vexo::tools::os::shell_tool
