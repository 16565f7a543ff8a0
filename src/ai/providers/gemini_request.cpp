/*
 * Builds the request body in stages: gemini_contents translates the stored messages into typed
 * parts, gemini_normalise repairs the order of turns, and gemini_part_json writes each part as
 * JSON. build_request_body runs these stages and adds the limits, system prompt and tools only
 * where the request sets them. Calls and results are matched across the whole conversation before
 * the first part is built, because a call's answer normally sits in a later message.
 */
#include "ai/providers/gemini_request.hpp"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ai/providers/gemini_schema.hpp"

namespace vexo::ai::providers::gemini {

namespace {

struct GeminiTextPart {
  std::string text;
};
struct GeminiFunctionCallPart {
  std::string name;
  nlohmann::json args;  // always an object
};
// Carries the function's name and no call id, which is why gemini_contents has to look the name up
// from the id.
struct GeminiFunctionResponsePart {
  std::string name;
  std::string result;
};
struct GeminiInlineDataPart {
  std::string mime_type;
  std::string data;
};
using GeminiPart =
    std::variant<GeminiTextPart, GeminiFunctionCallPart, GeminiFunctionResponsePart, GeminiInlineDataPart>;

struct GeminiContent {
  std::string role;  // "user" or "model"
  std::vector<GeminiPart> parts;
};

// Results stored on a message of another role are ignored, so they do not count as answers to a
// call either.
std::optional<std::vector<SessionToolResult>> gemini_results_of(const ChatMessage& message) {
  if (message.role != "tool" || !message.tool_results) return std::nullopt;
  return read_tool_results(*message.tool_results);
}

std::optional<std::vector<SessionToolCall>> gemini_calls_of(const ChatMessage& message) {
  if (message.role != "assistant" || !message.tool_calls) return std::nullopt;
  return read_tool_calls(*message.tool_calls);
}

std::vector<GeminiContent> gemini_contents(const std::vector<ChatMessage>& messages) {
  // Each stored column is read once: which calls have an answer, and the name of each call id (the first
  // call with that id wins).
  std::set<std::string> answered;
  std::map<std::string, std::string> call_names;
  // `results` and `calls` run parallel to `messages`: index i in each belongs to messages[i], and
  // the second loop relies on that.
  std::vector<std::optional<std::vector<SessionToolResult>>> results(messages.size());
  std::vector<std::optional<std::vector<SessionToolCall>>> calls(messages.size());
  for (std::size_t i = 0; i < messages.size(); ++i) {
    results[i] = gemini_results_of(messages[i]);
    calls[i] = gemini_calls_of(messages[i]);
    if (results[i]) {
      for (const auto& result : *results[i]) answered.insert(result.tool_call_id);
    }
    if (calls[i]) {
      for (const auto& call : *calls[i]) call_names.emplace(call.id, call.name);
    }
  }
  const auto call_name = [&call_names](const std::string& id) {
    const auto found = call_names.find(id);
    return found == call_names.end() ? std::string("unknown") : found->second;
  };

  std::vector<GeminiContent> contents;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const ChatMessage& message = messages[i];
    GeminiContent content;
    if (message.role == "user") {
      content.role = "user";
      // Empty text gets no part, so a user message with only images is sent as inline data alone.
      if (!message.content.empty()) content.parts.emplace_back(GeminiTextPart{message.content});
      if (message.images) {
        for (const auto& image : *message.images) {
          content.parts.emplace_back(GeminiInlineDataPart{image.media_type, image.data});
        }
      }
    } else if (message.role == "tool") {
      // Results travel in a user turn, so a tool message followed by a user message becomes one
      // turn in gemini_normalise.
      content.role = "user";
      if (results[i]) {
        for (const auto& result : *results[i]) {
          // If call "c1" was made to "read_file", the result for "c1" is sent under "read_file".
          content.parts.emplace_back(GeminiFunctionResponsePart{call_name(result.tool_call_id), result.content});
          if (result.image_url) {
            const auto parts = split_image_data_url(*result.image_url);
            content.parts.emplace_back(GeminiInlineDataPart{std::string(parts.media_type), std::string(parts.data)});
          }
        }
      }
    } else if (message.role == "assistant") {
      content.role = "model";
      if (!message.content.empty()) content.parts.emplace_back(GeminiTextPart{message.content});
      if (calls[i]) {
        for (const auto& call : *calls[i]) {
          if (!answered.contains(call.id)) continue;  // Gemini refuses a call that has no answer
          // Input that is not an object is replaced by {}, which keeps the rule that args is
          // always an object.
          content.parts.emplace_back(
              GeminiFunctionCallPart{call.name, call.input.is_object() ? call.input : nlohmann::json::object()});
        }
      }
    }
    // A message without parts leaves no turn: an assistant message with only unanswered calls
    // disappears, as does one whose role matches no branch above. Its neighbours may then share a
    // role, which gemini_normalise has to merge.
    if (!content.parts.empty()) contents.push_back(std::move(content));
  }
  return contents;
}

// Gemini wants the conversation to open with the user and the roles to alternate.
std::vector<GeminiContent> gemini_normalise(std::vector<GeminiContent> contents) {
  std::vector<GeminiContent> out;
  // An empty conversation stays empty and gets no opening turn.
  if (!contents.empty() && contents.front().role != "user") {
    out.push_back({"user", {GeminiTextPart{"Continue."}}});
  }
  for (auto& content : contents) {
    // Turns of one role are joined part by part, in order: model, user, user becomes "Continue.",
    // model, and one user turn holding the parts of both.
    if (!out.empty() && out.back().role == content.role) {
      for (auto& part : content.parts) out.back().parts.push_back(std::move(part));
    } else {
      out.push_back(std::move(content));
    }
  }
  return out;
}

nlohmann::json gemini_part_json(const GeminiPart& part) {
  using nlohmann::json;
  if (const auto* text = std::get_if<GeminiTextPart>(&part)) return json{{"text", text->text}};
  if (const auto* call = std::get_if<GeminiFunctionCallPart>(&part)) {
    return json{{"functionCall", json{{"args", call->args}, {"name", call->name}}}};
  }
  if (const auto* response = std::get_if<GeminiFunctionResponsePart>(&part)) {
    return json{{"functionResponse", json{{"name", response->name}, {"response", json{{"result", response->result}}}}}};
  }
  // The three checks above leave only inline data. A new alternative in GeminiPart needs its own
  // branch before this line, or std::get throws std::bad_variant_access.
  const auto& inline_data = std::get<GeminiInlineDataPart>(part);
  return json{{"inlineData", json{{"data", inline_data.data}, {"mimeType", inline_data.mime_type}}}};
}

}  // namespace

nlohmann::json build_request_body(const ChatRequest& request) {
  using nlohmann::json;
  json body = json::object();

  json contents = json::array();
  for (const auto& content : gemini_normalise(gemini_contents(request.messages))) {
    json parts = json::array();
    for (const auto& part : content.parts) parts.push_back(gemini_part_json(part));
    contents.push_back(json{{"parts", std::move(parts)}, {"role", content.role}});
  }
  // Written even when the array is empty: GeminiProvider::stream reads this member with at() for
  // its log line, which throws on a missing key.
  body["contents"] = std::move(contents);

  json generation = json::object();
  if (request.max_tokens > 0) generation["maxOutputTokens"] = request.max_tokens;
  if (request.temperature > 0) generation["temperature"] = request.temperature;
  // Only values above 0 were written, so with neither set the whole generationConfig member is
  // left out.
  if (!generation.empty()) body["generationConfig"] = std::move(generation);

  if (!request.system.empty()) {
    // json::array states the array explicitly, because a braced list made up of name/value pairs
    // would be taken for an object.
    body["system_instruction"] = json{{"parts", json::array({json{{"text", request.system}}})}};
  }

  if (!request.tools.empty()) {
    json declarations = json::array();
    for (const auto& tool : request.tools) {
      declarations.push_back(json{{"description", tool.description},
                                  {"name", tool.name},
                                  {"parameters", to_json(convert_schema(tool.input_schema))}});
    }
    // All declarations share a single tools entry: two tools give [{"functionDeclarations":
    // [first, second]}], not two entries.
    body["tools"] = json::array({json{{"functionDeclarations", std::move(declarations)}}});
  }
  return body;
}

}  // namespace vexo::ai::providers::gemini
