/*
 * Turns a ChatRequest into the JSON text of an Ollama chat call. The history is first converted to
 * a flat list of OllamaMessage, a pass that drops what cannot be sent, and that list is then
 * written out together with the tools and options. Ordered JSON is used throughout, so keys appear
 * in the order they are assigned.
 */
#include "ai/providers/ollama_request.hpp"

#include <unordered_set>

#include "ai/tool_schema.hpp"

namespace vexo::ai::providers::ollama {

namespace {

using Ordered = nlohmann::ordered_json;

// Gathers the ids over the whole history before any message is converted, because a result comes
// later in the history than the call it answers. Tool values that cannot be read add no ids.
std::unordered_set<std::string> ollama_answered_ids(const std::vector<ChatMessage>& messages) {
  std::unordered_set<std::string> ids;
  for (const auto& message : messages) {
    if (message.role != "tool" || !message.tool_results) continue;
    if (const auto results = read_tool_results(*message.tool_results)) {
      for (const auto& result : *results) ids.insert(result.tool_call_id);
    }
  }
  return ids;
}

Ordered ollama_message_json(const OllamaMessage& message) {
  Ordered out;
  out["role"] = message.role;
  out["content"] = message.content;
  if (!message.tool_calls.empty()) {
    auto calls = Ordered::array();
    for (const auto& call : message.tool_calls) {
      Ordered function;
      function["name"] = call.name;
      function["arguments"] = Ordered(call.arguments);  // nested objects keep ascending key order
      Ordered entry;
      entry["function"] = std::move(function);
      calls.push_back(std::move(entry));
    }
    out["tool_calls"] = std::move(calls);
  }
  return out;
}

}  // namespace

std::vector<OllamaMessage> convert_messages(const ChatRequest& request) {
  std::vector<OllamaMessage> out;
  if (!request.system.empty()) out.push_back({"system", request.system, {}});
  const auto answered = ollama_answered_ids(request.messages);
  // One input message may give none, one or several output messages, so the result's size need not
  // match the history's.
  for (const auto& message : request.messages) {
    if (message.role == "user" || message.role == "system") {
      out.push_back({message.role, message.content, {}});
    } else if (message.role == "tool") {
      if (!message.tool_results) continue;
      const auto results = read_tool_results(*message.tool_results);
      if (!results) continue;
      // A tool message can hold several results, and each becomes a message of its own. The call
      // id is not written, so only the order ties results to calls.
      for (const auto& result : *results) out.push_back({"tool", result.content, {}});
    } else if (message.role == "assistant") {
      OllamaMessage sent{"assistant", message.content, {}};
      const auto calls = message.tool_calls ? read_tool_calls(*message.tool_calls) : std::nullopt;
      if (calls) {
        for (const auto& call : *calls) {
          // With calls a and b in the history and a result for a alone, b is left out here and a
          // is kept.
          if (!answered.contains(call.id)) continue;
          // Input that is not an object is replaced by {}, which keeps the rule that arguments are
          // an object.
          sent.tool_calls.push_back({call.name, call.input.is_object() ? call.input : nlohmann::json::object()});
        }
      }
      // Dropping unanswered calls can leave nothing to send: an assistant message with no text and
      // one unanswered call is skipped whole.
      if (sent.content.empty() && sent.tool_calls.empty()) continue;
      out.push_back(std::move(sent));
    }
  }
  return out;
}

std::optional<nlohmann::ordered_json> convert_tool(const ToolDefinition& tool) {
  if (!tool.input_schema.is_object()) return std::nullopt;
  Ordered function;
  function["name"] = tool.name;
  function["description"] = tool.description;
  function["parameters"] = tool_schema::object_schema(tool.input_schema);
  Ordered out;
  out["type"] = "function";
  out["function"] = std::move(function);
  return out;
}

OllamaChatBody build_chat_body(const ChatRequest& request, const std::string& model) {
  const auto messages = convert_messages(request);
  Ordered body;
  body["model"] = model;
  body["messages"] = Ordered::array();
  for (const auto& message : messages) body["messages"].push_back(ollama_message_json(message));
  body["stream"] = true;
  Ordered options = Ordered::object();
  // Zero or less leaves the option out of the body, so the server's own setting applies. NaN fails
  // the comparison too and is left out.
  if (request.temperature > 0) options["temperature"] = request.temperature;  // not finite: written as null
  if (request.max_tokens > 0) options["num_predict"] = request.max_tokens;
  if (!options.empty()) body["options"] = std::move(options);
  if (!request.tools.empty()) {
    body["tools"] = Ordered::array();
    for (const auto& tool : request.tools) {
      if (auto converted = convert_tool(tool)) body["tools"].push_back(std::move(*converted));
    }
  }
  // The replace handler swaps invalid UTF-8 for U+FFFD; the default handler would throw on it. The
  // count is taken after conversion, so it is the number of messages really sent.
  return {body.dump(-1, ' ', false, Ordered::error_handler_t::replace), messages.size()};
}

}  // namespace vexo::ai::providers::ollama
