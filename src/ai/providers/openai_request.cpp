/*
 * Translates a ChatRequest into the JSON body of a Chat Completions call.
 * build_chat_completion_body goes through the history twice: first to collect the ids of calls and
 * results, then to write the messages, leaving out a call without a result and a result without a
 * call. Messages with a role other than user, system, assistant or tool are skipped. write_body
 * turns the finished value into text and also writes the arguments of each tool call.
 */
#include "ai/providers/openai_request.hpp"

#include <unordered_set>

namespace vexo::ai::providers::openai {

namespace {

using Json = nlohmann::json;

// Each set is checked against the opposite kind: result_ids decides which calls are sent, call_ids
// which results.
struct OpenAiIdSets {
  std::unordered_set<std::string> call_ids;
  std::unordered_set<std::string> result_ids;
};

// Ids of every readable stored call and result, wherever they stand in the history.
OpenAiIdSets openai_collect_ids(const std::vector<ChatMessage>& messages) {
  // A stored list that cannot be read adds no ids, so its counterparts elsewhere in the history
  // count as orphans and are left out as well.
  OpenAiIdSets ids;
  for (const auto& message : messages) {
    if (message.role == "tool" && message.tool_results) {
      if (const auto results = read_tool_results(*message.tool_results)) {
        for (const auto& result : *results) ids.result_ids.insert(result.tool_call_id);
      }
    } else if (message.role == "assistant" && message.tool_calls) {
      if (const auto calls = read_tool_calls(*message.tool_calls)) {
        for (const auto& call : *calls) ids.call_ids.insert(call.id);
      }
    }
  }
  return ids;
}

// Each inner pair starts with a string, which makes nlohmann::json build an object from the list
// and not an array.
Json openai_text_message(const char* role, const std::string& content) {
  return Json{{"content", content}, {"role", role}};
}

// Without an image list the content is a plain string; with one it becomes an array of parts,
// where empty text adds no part.
Json openai_user_message(const ChatMessage& message) {
  if (!message.images) return openai_text_message("user", message.content);
  auto parts = Json::array();
  if (!message.content.empty()) parts.push_back(Json{{"text", message.content}, {"type", "text"}});
  for (const auto& image : *message.images) {
    // image.data must already be base64, as nothing encodes it here. A PNG gives
    // "data:image/png;base64," followed by the data.
    Json image_url{{"detail", nullptr}, {"url", "data:" + image.media_type + ";base64," + image.data}};
    parts.push_back(Json{{"image_url", std::move(image_url)}, {"type", "image_url"}});
  }
  return Json{{"content", std::move(parts)}, {"role", "user"}};
}

// The assistant message with the calls that have results, or nothing when it would carry neither text nor calls.
std::optional<Json> openai_assistant_message(const ChatMessage& message, const OpenAiIdSets& ids,
                                             std::uint32_t& skipped_orphans) {
  auto tool_calls = Json::array();
  if (message.tool_calls) {
    if (const auto calls = read_tool_calls(*message.tool_calls)) {
      for (const auto& call : *calls) {
        // With calls a and b and a result only for a, a is sent and skipped_orphans grows by one.
        if (!ids.result_ids.contains(call.id)) {
          ++skipped_orphans;
          continue;
        }
        // The arguments travel as a string holding JSON text, not as a nested object, hence the
        // separate write_body.
        Json function{{"arguments", write_body(call.input)}, {"name", call.name}};
        tool_calls.push_back(Json{{"function", std::move(function)}, {"id", call.id}, {"type", "function"}});
      }
    }
  }
  // Tested after the filtering, so a message without text whose calls were all orphans disappears
  // entirely.
  if (message.content.empty() && tool_calls.empty()) return std::nullopt;
  // A message that has calls but no text is sent with a single space as its content.
  Json out{{"content", message.content.empty() ? std::string(" ") : message.content}, {"role", "assistant"}};
  if (!tool_calls.empty()) out["tool_calls"] = std::move(tool_calls);
  return out;
}

// One stored message can become several, one for each result. Results dropped here are not counted
// in skipped_orphans.
void openai_append_tool_messages(const ChatMessage& message, const OpenAiIdSets& ids, Json& out) {
  if (!message.tool_results) return;
  const auto results = read_tool_results(*message.tool_results);
  if (!results) return;
  for (const auto& result : *results) {
    if (!ids.call_ids.contains(result.tool_call_id)) continue;
    out.push_back(Json{{"content", result.content}, {"role", "tool"}, {"tool_call_id", result.tool_call_id}});
  }
}

}  // namespace

ChatCompletionBody build_chat_completion_body(const ChatRequest& request, const std::string& model) {
  ChatCompletionBody body;
  // The whole history is scanned before any message is written, because a call stands ahead of the
  // result that decides whether it is kept.
  const OpenAiIdSets ids = openai_collect_ids(request.messages);

  auto messages = Json::array();
  if (!request.system.empty()) messages.push_back(openai_text_message("system", request.system));
  for (const auto& message : request.messages) {
    if (message.role == "user") {
      if (!message.images && message.content.empty()) continue;
      messages.push_back(openai_user_message(message));
    } else if (message.role == "system") {
      if (!message.content.empty()) messages.push_back(openai_text_message("system", message.content));
    } else if (message.role == "assistant") {
      if (auto sent = openai_assistant_message(message, ids, body.skipped_orphans))
        messages.push_back(std::move(*sent));
    } else if (message.role == "tool") {
      openai_append_tool_messages(message, ids, messages);
    }
  }
  // Taken before messages is moved into the body below. It counts what is actually sent, including
  // the leading system message.
  body.message_count = messages.size();

  Json& value = body.value;
  value = Json::object();
  value["messages"] = std::move(messages);
  value["model"] = model;
  value["stream"] = true;
  // A limit of 0 means unset: the key is left out and the service applies its own.
  if (request.max_tokens > 0) value["max_completion_tokens"] = request.max_tokens;
  // The service takes a 32-bit float; narrowing here makes the text match what it will read back.
  if (request.temperature > 0) value["temperature"] = static_cast<double>(static_cast<float>(request.temperature));
  // Without tools the key is omitted and no empty array is sent.
  if (!request.tools.empty()) {
    auto tools = Json::array();
    for (const auto& tool : request.tools) {
      Json function{{"description", tool.description}, {"name", tool.name}, {"parameters", tool.input_schema}};
      tools.push_back(Json{{"function", std::move(function)}, {"type", "function"}});
    }
    value["tools"] = std::move(tools);
  }
  if (request.metadata) {
    auto metadata = Json::object();
    for (const auto& [key, text] : *request.metadata) metadata[key] = text;
    value["metadata"] = std::move(metadata);
  }
  return body;
}

// Writes compact text and leaves non-ASCII characters unescaped. Invalid UTF-8 is replaced by
// U+FFFD, where the default handler would throw, so a damaged history entry does not abort the
// request.
std::string write_body(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vexo::ai::providers::openai
