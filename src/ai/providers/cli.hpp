#pragma once
// The provider that hands a conversation to an agent program installed on this machine ("claude", "codex"
// or "gemini") instead of calling a model API. Each request starts the program afresh, writes the whole
// conversation to its standard input and reads its output as stream events. The "claude" program reaches
// the application's own tools through the local MCP endpoint and runs them itself.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "ai/provider.hpp"

namespace vexo::ai::providers {

class CliProvider : public Provider {
 public:
  // Each definition takes the absolute path of its program as detection found it; the program is started
  // by that path, never looked up by name again.
  // "claude" reads its MCP configuration from a file (it carries the endpoint's token, which a command line
  // would show to every user of the machine).
  static CliProvider claude(std::filesystem::path program, const std::filesystem::path& mcp_config);
  static CliProvider codex(std::filesystem::path program);
  static CliProvider gemini(std::filesystem::path program);

  std::string_view id() const override { return id_; }
  // True: the program calls the tools itself, so the caller must not run the calls it reports.
  bool handles_tools() const override { return true; }
  bool supports_tool_result_images() const override { return false; }
  // Starts the program and returns at once; its output arrives on the channel. Cancelling `stop` or
  // dropping the receiver kills the program's process group.
  std::expected<StreamReceiver, ProviderError> stream(const ChatRequest& request, std::stop_token stop = {}) override;

  const std::string& command() const { return command_; }
  const std::filesystem::path& program() const { return program_; }
  const std::vector<std::string>& fixed_args() const { return args_; }

  // The fixed arguments followed by the request's: "--model" for claude and codex, "--effort" for claude.
  // A model name that could pass for an option or carry odd characters is refused.
  std::expected<std::vector<std::string>, ProviderError> request_args(const ChatRequest& request) const;
  // What goes to standard input: the transcript, preceded by the system prompt for claude only.
  std::string prompt(const ChatRequest& request, const std::string& transcript) const;

 private:
  CliProvider(std::string id, std::string command, std::vector<std::string> args, std::filesystem::path program);

  std::string id_;
  std::string command_;
  std::vector<std::string> args_;
  std::filesystem::path program_;
};

// True for names made of [A-Za-z0-9][A-Za-z0-9._:/-]*.
bool cli_model_name_ok(std::string_view model);

}  // namespace vexo::ai::providers
