/*
 * Turns one JSON request into a command, process or session operation. handle reads the JSON into
 * a ShellInput, settles which text is to be written and checks the working folder; sub_resource
 * then picks the handler from an explicit resource or, without one, from the action and the fields
 * that are set. The handler receives the same input, the shared part and the stop token, and its
 * result is returned unchanged. Input that does not fit is answered with an error before a handler
 * runs.
 */
#include "tools/os/shell_tool.hpp"

#include <nlohmann/json.hpp>

#include "common/fs.hpp"
#include "common/json_record.hpp"

namespace vexo::tools::os::shell_tool {
namespace {

namespace record = common::json_record;

// Built on the first call and reused afterwards; initialization of a local static is thread-safe.
// "action" is the only field not marked or_default.
const record::Reader<ShellInput>& shell_input_reader() {
  static const auto reader = record::record<ShellInput>(
      "ShellInput",
      {record::field("resource", &ShellInput::resource).or_default(), record::field("action", &ShellInput::action),
       record::field("command", &ShellInput::command).or_default(),
       record::field("timeout", &ShellInput::timeout).or_default(), record::field("cwd", &ShellInput::cwd).or_default(),
       record::field("background", &ShellInput::background).or_default(),
       record::field("pid", &ShellInput::pid).or_default(), record::field("signal", &ShellInput::signal).or_default(),
       record::field("filter", &ShellInput::filter).or_default(),
       record::field("session_id", &ShellInput::session_id).or_default(),
       record::field("data", &ShellInput::data).or_default()});
  return reader;
}

}  // namespace

std::string sub_resource(const ShellInput& input) {
  // The frame always names "shell"; only an explicit sub-resource skips the choice.
  if (!input.resource.empty() && input.resource != "shell") return input.resource;
  const std::string& action = input.action;
  // The order of these tests decides ambiguous input. "kill" with pid 42 and a session id goes to
  // the process, and with the session id alone to the session. "list" with the filter "ssh" lists
  // processes, while a bare "list" shows sessions.
  if (action == "write" || action == "poll" || action == "log") return "session";
  if (action == "exec") return "bash";
  if (input.pid >= 1) return "process";
  if (!input.session_id.empty()) return "session";
  if (!input.command.empty()) return "bash";
  if (action == "list") return input.filter.empty() ? "session" : "process";
  if (action == "kill" || action == "info") return "process";
  return "";
}

ToolResult handle(const nlohmann::json& input, const ShellPart& part, std::stop_token stop) {
  auto parsed = record::read(input.dump(), shell_input_reader());
  if (!parsed) return ToolResult::error("invalid input: " + parsed.error());
  ShellInput in = std::move(*parsed);
  // The schema offers the model "text" for what to write; "data" wins when both are given.
  if (input.is_object() && !input.contains("data")) {
    // Reached only when the key "data" is absent, so even an empty "data" keeps "text" from being
    // used. A "text" that is not a string is ignored.
    const auto text = input.find("text");
    if (text != input.end() && text->is_string()) in.data = text->get<std::string>();
  }
  // System calls end a path at the first NUL, so such a folder name would silently stand for a
  // shorter one.
  if (common::fs::holds_nul(in.cwd)) return ToolResult::error("invalid cwd: the path holds a NUL byte");
  const std::string resource = sub_resource(in);
  if (resource == "bash" || resource == "shell") return exec(in, part, std::move(stop));
  if (resource == "process") return process_control(in, part, std::move(stop));
  if (resource == "session") return sessions(in, part, std::move(stop));
  return ToolResult::error("Unknown resource: " + resource + " (valid: bash, process, session)");
}

}  // namespace vexo::tools::os::shell_tool
