#pragma once
// Reading the JSON texts that stored messages carry (tool calls on assistant messages, tool results on tool
// messages). Stored JSON may be anything; every reader here answers "nothing" instead of failing.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/queries/chats.hpp"

namespace vexo::agent::stored_tools {

// True for a tool-calls or tool-results column that carries nothing: absent, "", "[]" or "null".
bool carries_nothing(const std::optional<std::string>& text);
// The text parsed as JSON; nothing when absent or not valid JSON.
std::optional<nlohmann::json> parse(const std::optional<std::string>& text);
// The same, but only when the value is an array.
std::optional<nlohmann::json> parse_array(const std::optional<std::string>& text);
// The text value under key when element is an object holding a text there; nullptr otherwise.
const std::string* text_field(const nlohmann::json& element, std::string_view key);
// Every call id listed by a message whose role is exactly "assistant" (the empty id included).
std::unordered_set<std::string> known_call_ids(const std::vector<db::queries::ChatMessage>& messages);
// True when some element of a results array names (in "tool_call_id") one of the known call ids.
bool answers_known_call(const nlohmann::json& results, const std::unordered_set<std::string>& known);
// Compact JSON text with object keys in ascending byte order; invalid UTF-8 is replaced, never thrown on.
std::string compact(const nlohmann::json& value);

}  // namespace vexo::agent::stored_tools
