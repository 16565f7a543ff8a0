/*
 * Turns a chat request into the arguments and standard input of one agent program run, and hands
 * both to cli::start_run. The named constructors fix the id, the command and the leading
 * arguments; stream() then flattens the messages to a transcript, lets request_args() add the
 * options of this request, and lets prompt() place the system text. No request changes the
 * provider's own fields. A refused model name ends the request before a process exists.
 */
#include "ai/providers/cli.hpp"

#include <utility>

#include "ai/providers/cli_process.hpp"
#include "ai/providers/cli_transcript.hpp"
#include "common/log.hpp"

namespace vexo::ai::providers {

namespace {

constexpr const char* kCliProviderLogTarget = "vexo_ai::providers::cli";

bool cli_model_char_ok(char c, bool first) {
  const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  if (alnum) return true;
  // Punctuation counts only after the first character: "x-1.5" passes, while "-x" fails at index 0
  // and so cannot look like an option.
  return !first && (c == '.' || c == '_' || c == ':' || c == '/' || c == '-');
}

}  // namespace

CliProvider::CliProvider(std::string id, std::string command, std::vector<std::string> args,
                         std::filesystem::path program)
    : id_(std::move(id)), command_(std::move(command)), args_(std::move(args)), program_(std::move(program)) {}

bool cli_model_name_ok(std::string_view model) {
  if (model.empty()) return false;
  for (std::size_t i = 0; i < model.size(); ++i) {
    if (!cli_model_char_ok(model[i], i == 0)) return false;
  }
  return true;
}

CliProvider CliProvider::claude(std::filesystem::path program, const std::filesystem::path& mcp_config) {
  // The program runs unattended and cannot stop to ask for permissions; what it may use is narrowed to the
  // application's own tools instead: no built-in tools, and only the one MCP server, strictly.
  std::vector<std::string> args{"--print",
                                "--verbose",
                                "--output-format",
                                "stream-json",
                                "--include-partial-messages",
                                "--dangerously-skip-permissions",
                                "--tools",
                                "",
                                "--mcp-config",
                                mcp_config.string(),
                                "--strict-mcp-config",
                                "--allowedTools",
                                "mcp__vexo-agent__*"};
  // The id and the command differ on purpose of use: request_args() picks "--model" by id and
  // "--effort" by command, so renaming either one changes the arguments.
  return CliProvider("claude-code", "claude", std::move(args), std::move(program));
}

CliProvider CliProvider::codex(std::filesystem::path program) {
  return CliProvider("codex-cli", "codex", {"--full-auto"}, std::move(program));
}

// Neither branch of request_args() matches this provider, so the program starts without arguments
// and request.model is not passed on.
CliProvider CliProvider::gemini(std::filesystem::path program) {
  return CliProvider("gemini-cli", "gemini", {}, std::move(program));
}

std::expected<std::vector<std::string>, ProviderError> CliProvider::request_args(const ChatRequest& request) const {
  // Works on a copy, so options of one request do not pile up in args_ for the next.
  std::vector<std::string> args = args_;
  if (!request.model.empty() && (id_ == "claude-code" || id_ == "codex-cli")) {
    // The model becomes an argument of its own: a name such as "--config=..." must not turn into an option.
    if (!cli_model_name_ok(request.model)) {
      return std::unexpected(ProviderError::request("invalid model name: " + request.model));
    }
    args.push_back("--model");
    args.push_back(request.model);
  }
  // For claude, model "m1" with thinking on ends the list with --model m1 --effort high; an empty
  // model leaves out the first pair only.
  if (command_ == "claude") {
    args.push_back("--effort");
    args.push_back(request.thinking ? "high" : "low");
  }
  return args;
}

std::string CliProvider::prompt(const ChatRequest& request, const std::string& transcript) const {
  if (request.system.empty() || command_ != "claude") return transcript;
  // System text "S" and transcript "T" give a "[System]" line, the line "S", an empty line and
  // then "T".
  return "[System]\n" + request.system + "\n\n" + transcript;
}

std::expected<StreamReceiver, ProviderError> CliProvider::stream(const ChatRequest& request, std::stop_token stop) {
  const std::string transcript = cli::build_transcript(request.messages);
  auto args = request_args(request);
  if (!args) return std::unexpected(std::move(args.error()));
  // Only sizes are logged, not the conversation itself; prompt_len leaves out the system text,
  // which has its own field.
  VLOG_INFO(kCliProviderLogTarget, "running CLI command",
            {{"command", command_},
             {"prompt_len", static_cast<std::uint64_t>(transcript.size())},
             {"system_len", static_cast<std::uint64_t>(request.system.size())},
             {"thinking", request.thinking}});
  cli::RunRequest run{program_, command_, std::move(*args), prompt(request, transcript), request.thinking};
  return cli::start_run(std::move(run), std::move(stop));
}

}  // namespace vexo::ai::providers
