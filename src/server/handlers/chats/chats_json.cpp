/*
 * Converts stored chats and messages to JSON and rebuilds the tool call metadata of assistant
 * replies for display. prepare_messages first collects the outcomes reported by tool messages,
 * then rewrites each assistant message from its stored metadata, its stored calls and that table.
 * It changes only the message objects in memory, so it has to run before message_list_json. Stored
 * JSON is parsed without exceptions, and text of an unexpected shape is skipped or replaced by a
 * default.
 */
#include "server/handlers/chats/chats_json.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_map>

namespace vexo::server::handlers::chats {

namespace {

using Json = nlohmann::json;

Json chats_optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Stored JSON text, or nothing when it does not parse (never throws).
std::optional<Json> chats_parse_stored(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // The last argument turns exceptions off: bad text gives a discarded value, which is checked
  // next.
  Json value = Json::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// Writes one line without spaces. The replace handler puts U+FFFD in place of invalid UTF-8, where
// the default handler would throw.
std::string chats_compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// Tool call id -> error flag, from the "tool" messages in list order (a later result for an id wins).
std::unordered_map<std::string, bool> chats_result_table(const std::vector<db::queries::ChatMessage>& messages) {
  std::unordered_map<std::string, bool> table;
  for (const auto& message : messages) {
    if (message.role != "tool") continue;
    const auto results = chats_parse_stored(message.tool_results);
    if (!results || !results->is_array()) continue;
    for (const auto& element : *results) {
      if (!element.is_object()) continue;
      const auto id = element.find("tool_call_id");
      if (id == element.end() || !id->is_string()) continue;
      const auto flag = element.find("is_error");
      // A flag that is missing or not a boolean counts as no error. Because assignment overwrites,
      // a success reported later for the same id clears an earlier error.
      table.insert_or_assign(id->get<std::string>(), flag != element.end() && flag->is_boolean() && flag->get<bool>());
    }
  }
  return table;
}

std::string chats_string_or_empty(const Json& object, const char* key) {
  // find is called only on objects; a call stored as a bare string or number gives empty texts
  // instead.
  if (!object.is_object()) return std::string();
  const auto member = object.find(key);
  return member != object.end() && member->is_string() ? member->get<std::string>() : std::string();
}

// The input always ends up as a string: "abc" stays abc, the object {"q":1} becomes the text
// {"q":1}, and a missing input becomes the text null.
Json chats_prepared_call(const Json& call, const std::unordered_map<std::string, bool>& results) {
  const std::string id = chats_string_or_empty(call, "id");
  std::string input = "null";
  if (call.is_object()) {
    const auto member = call.find("input");
    if (member != call.end()) input = member->is_string() ? member->get<std::string>() : chats_compact(*member);
  }
  const auto result = results.find(id);
  // A call with no recorded result is shown as complete; only an explicit error flag makes it an
  // error.
  const bool failed = result != results.end() && result->second;
  return Json{{"id", id},
              {"input", input},
              {"name", chats_string_or_empty(call, "name")},
              {"status", failed ? "error" : "complete"}};
}

// Metadata that already lists tool calls: the same object with every call's output removed.
std::string chats_without_outputs(Json metadata) {
  // The caller must have checked that metadata is an object with toolCalls, since operator[] would
  // otherwise add a null member or throw. A value that is not an array is kept as it is.
  auto& calls = metadata["toolCalls"];
  if (calls.is_array()) {
    for (auto& call : calls) {
      if (call.is_object()) call.erase("output");
    }
  }
  return chats_compact(metadata);
}

// Keeps the stored order of text and calls where there is one. Each text block gets the message's
// whole content in place of its own text: a tool block followed by the text "old", with content
// "Hi", becomes the same tool block followed by "Hi".
Json chats_blocks(const std::optional<Json>& metadata, const std::string& content, std::size_t call_count) {
  if (!metadata || !metadata->is_object()) return default_content_blocks(content, call_count);
  const auto stored = metadata->find("contentBlocks");
  if (stored == metadata->end() || !stored->is_array()) return default_content_blocks(content, call_count);
  Json blocks = Json::array();
  for (const auto& block : *stored) {
    // The contains test must come first: operator[] on a const object requires the key to exist.
    const bool text_block = block.is_object() && block.contains("type") && block["type"].is_string() &&
                            block["type"].get<std::string>() == "text";
    blocks.push_back(text_block ? Json{{"text", content}, {"type", "text"}} : block);
  }
  return blocks;
}

void chats_prepare_reply(db::queries::ChatMessage& message, const std::unordered_map<std::string, bool>& results) {
  const auto metadata = chats_parse_stored(message.metadata);
  // Metadata that already lists its calls is taken as prepared: only the outputs go, and the
  // statuses in it are not recomputed from the results table.
  if (metadata && metadata->is_object() && metadata->contains("toolCalls")) {
    message.metadata = chats_without_outputs(*metadata);
    return;
  }
  if (!message.tool_calls || message.tool_calls->empty()) return;
  const auto calls = chats_parse_stored(message.tool_calls);
  // Text that does not parse, is not an array or holds no calls leaves the message untouched.
  if (!calls || !calls->is_array() || calls->empty()) return;
  Json prepared_calls = Json::array();
  for (const auto& call : *calls) prepared_calls.push_back(chats_prepared_call(call, results));
  Json prepared = Json::object();
  // The blocks are built before the calls are moved on the next line, because the count is read
  // from that array. metadata may be empty here, in which case the default blocks are used.
  prepared["contentBlocks"] = chats_blocks(metadata, message.content, prepared_calls.size());
  prepared["toolCalls"] = std::move(prepared_calls);
  // The new object replaces the old metadata whole; of the earlier keys only contentBlocks has an
  // influence on it.
  message.metadata = chats_compact(prepared);
}

}  // namespace

Json chat_json(const db::queries::Chat& chat) {
  return Json{{"createdAt", chat.created_at},
              {"id", chat.id},
              {"title", chat.title},
              {"updatedAt", chat.updated_at},
              {"userId", chats_optional_text(chat.user_id)}};
}

Json message_json(const db::queries::ChatMessage& message) {
  return Json{{"chatId", message.chat_id},
              {"content", message.content},
              {"createdAt", message.created_at},
              {"dayMarker", chats_optional_text(message.day_marker)},
              {"id", message.id},
              {"metadata", chats_optional_text(message.metadata)},
              {"role", message.role},
              {"tokenEstimate", message.token_estimate ? Json(*message.token_estimate) : Json(nullptr)},
              {"toolCalls", chats_optional_text(message.tool_calls)},
              {"toolResults", chats_optional_text(message.tool_results)}};
}

Json message_list_json(const std::vector<db::queries::ChatMessage>& messages) {
  Json list = Json::array();
  for (const auto& message : messages) list.push_back(message_json(message));
  return list;
}

void prepare_messages(std::vector<db::queries::ChatMessage>& messages) {
  // The table is filled from the whole list before any reply is rewritten, because a tool result
  // usually stands after the reply that made the call.
  const auto results = chats_result_table(messages);
  for (auto& message : messages) {
    if (message.role == "assistant") chats_prepare_reply(message, results);
  }
}

// Content "Hi" with two calls gives a text block, then tool blocks with toolCallIndex 0 and 1. The
// index is the call's position in the toolCalls array, so both must keep the same order.
Json default_content_blocks(std::string_view content, std::size_t tool_call_count) {
  Json blocks = Json::array();
  if (!content.empty()) blocks.push_back(Json{{"text", std::string(content)}, {"type", "text"}});
  for (std::size_t i = 0; i < tool_call_count; ++i) blocks.push_back(Json{{"toolCallIndex", i}, {"type", "tool"}});
  return blocks;
}

}  // namespace vexo::server::handlers::chats
