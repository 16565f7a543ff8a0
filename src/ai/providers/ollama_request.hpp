#pragma once
// The Ollama chat request built from a ChatRequest: history messages (tool calls kept only when some result
// answers them), tools with an object parameter schema, options for temperature and output length.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "ai/types.hpp"

namespace vexo::ai::providers::ollama {

struct OllamaToolCall {
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();  // always an object
};

struct OllamaMessage {
  std::string role;  // "system", "user", "assistant" or "tool"
  std::string content;
  std::vector<OllamaToolCall> tool_calls;  // not written when empty
};

// The system prompt first (when set), then the history by role; unknown roles and unreadable tool values are
// left out, results are sent whatever became of their calls.
std::vector<OllamaMessage> convert_messages(const ChatRequest& request);

// {"type":"function","function":{"name","description","parameters"}}, or nothing when the input schema is
// not a JSON object.
std::optional<nlohmann::ordered_json> convert_tool(const ToolDefinition& tool);

struct OllamaChatBody {
  std::string text;  // compact JSON: "model", "messages", "stream", "options"?, "tools"?
  std::size_t message_count = 0;
};

// The whole streamed chat body for the chosen model.
OllamaChatBody build_chat_body(const ChatRequest& request, const std::string& model);

}  // namespace vexo::ai::providers::ollama
