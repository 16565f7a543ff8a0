// The session actions over the background commands of the shared ProcessManager.
#include "common/text.hpp"
#include "tools/os/shell_tool.hpp"

namespace vexo::tools::os::shell_tool {
namespace {

// Measured in bytes, as size() counts them, not in characters.
constexpr std::size_t kSessionCommandShown = 50;

// A command of exactly 50 bytes passes unchanged; from 51 on it is cut and the dots are added on
// top of the limit.
std::string session_command(const std::string& command) {
  if (command.size() <= kSessionCommandShown) return command;
  return std::string(common::text::utf8_prefix(command, kSessionCommandShown)) + "...";
}

// Gives "?" when the session holds no exit code, so callers can print the result without checking.
std::string session_code(const ProcessSession& session) {
  const auto code = session.exit_code();
  return code ? std::to_string(*code) : std::string("?");
}

ToolResult session_list(const ShellPart& part) {
  const auto running = part.processes.list_running();
  const auto finished = part.processes.list_finished();
  if (running.empty() && finished.empty()) return ToolResult::ok("No active or recent sessions");
  std::string out;
  if (!running.empty()) {
    out += "**Running Sessions:**\n";
    for (const auto& s : running) {
      out += "- " + s->id() + " (PID " + std::to_string(s->pid()) + "): `" + session_command(s->command()) + "`\n";
    }
  }
  if (!finished.empty()) {
    // The blank line is a separator between the two sections; with no running sessions the
    // finished ones start the answer directly.
    if (!out.empty()) out += '\n';
    out += "**Recent Finished Sessions:**\n";
    for (const auto& s : finished) {
      out += "- " + s->id() + " (exit " + session_code(*s) + "): `" + session_command(s->command()) + "`\n";
    }
  }
  return ToolResult::ok(std::move(out));
}

ToolResult session_poll(const ShellInput& input, const ShellPart& part) {
  const auto session = part.processes.get(input.session_id);
  if (!session) return ToolResult::error("Session not found: " + input.session_id);
  std::string out = "Session: " + session->id() + " (PID " + std::to_string(session->pid()) + ")\n";
  // The status is read before the output is taken. A process that ends between the two steps is
  // therefore still reported as running in this answer.
  out +=
      session->exited() ? "Status: Exited (code " + session_code(*session) + ")\n" : std::string("Status: Running\n");
  const auto [raw_out, raw_err] = session->take_output();
  const std::string stdout_text = common::text::to_utf8_lossy(raw_out);
  const std::string stderr_text = common::text::to_utf8_lossy(raw_err);
  // Tested on both streams together, so output on stderr alone still counts as new.
  if (stdout_text.empty() && stderr_text.empty()) return ToolResult::ok(out + "\n(no new output)");
  out += "\nNew output:\n" + stdout_text;
  // The label is only needed to divide the two streams: "a" and "b" give "a", "STDERR:" and "b" on
  // separate lines, while stderr alone follows "New output:" without a label.
  if (!stderr_text.empty()) out += stdout_text.empty() ? stderr_text : "\nSTDERR:\n" + stderr_text;
  return ToolResult::ok(std::move(out));
}

// Reads through read_output, not the take_output call that session_poll uses, and reports neither
// status nor pid. An empty log is replaced by a marker so the answer is never blank.
ToolResult session_log(const ShellInput& input, const ShellPart& part) {
  const auto session = part.processes.get(input.session_id);
  if (!session) return ToolResult::error("Session not found: " + input.session_id);
  std::string log = session->read_output();
  return ToolResult::ok(log.empty() ? std::string("(no output)") : std::move(log));
}

}  // namespace

ToolResult sessions(const ShellInput& input, const ShellPart& part, std::stop_token stop) {
  const std::string& action = input.action;
  if (action == "list") return session_list(part);
  // Listing is handled above because it needs no session id. Checking the name here, before the
  // id, means an unknown action is reported first, and it leaves kill as the only case for the end
  // of the function. A new action has to be added to this test as well as given a branch.
  if (action != "poll" && action != "log" && action != "write" && action != "kill") {
    return ToolResult::error("Unknown action for session: " + action + " (valid: list, poll, log, write, kill)");
  }
  if (input.session_id.empty()) return ToolResult::error("Error: session_id is required");
  if (action == "poll") return session_poll(input, part);
  if (action == "log") return session_log(input, part);
  // The only action that is handed the stop token.
  if (action == "write") {
    ProcessManager processes = part.processes;  // a handle: copies share the tables
    auto written = processes.write(input.session_id, input.data, std::move(stop));
    if (!written) return ToolResult::error("Error writing to session: " + written.error());
    // The figure is the byte length of the data, so a character such as "é" counts as two in
    // UTF-8.
    return ToolResult::ok("Wrote " + std::to_string(input.data.size()) + " bytes to session " + input.session_id);
  }
  // The part is const here, so kill also goes through a local handle, which reaches the same
  // tables.
  ProcessManager processes = part.processes;
  auto killed = processes.kill(input.session_id);
  if (!killed) return ToolResult::error("Error killing session: " + killed.error());
  return ToolResult::ok("Killed session " + input.session_id);
}

}  // namespace vexo::tools::os::shell_tool
